#pragma once
// Pointer input of a live run (the four-field form; the rigid run has its own three-field form).
namespace ostrel_physics {

struct Pointer {
  float x = 0.0f;
  float y = 0.0f;
  float r = 0.0f;  // strength, reach or grab radius; each run decides
  bool down = false;
};

}  // namespace ostrel_physics
