#pragma once
// The super-resolution pre-pass: an external upscaler (the packaged Python tool or a given command)
// enlarges the image, the result is reduced to the wanted factor and recoloured towards the input.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracer/scrivet-trace/coverage/image.hpp"

namespace scrivet_sr {

using scrivet_trace::coverage::FloatImage;

class Upscaler {
 public:
  virtual ~Upscaler() = default;
  virtual std::size_t scale() const = 0;
  virtual std::expected<FloatImage, std::string> upscale(const FloatImage& image) = 0;
  virtual std::string describe() const = 0;
};

class ExternalUpscaler final : public Upscaler {
 public:
  std::string program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  std::size_t factor = 4;

  ExternalUpscaler(std::string program, std::vector<std::string> args, std::optional<std::filesystem::path> cwd,
                   std::size_t scale)
      : program(std::move(program)), args(std::move(args)), cwd(std::move(cwd)), factor(scale) {}

  std::size_t scale() const override { return factor; }
  std::expected<FloatImage, std::string> upscale(const FloatImage& image) override;
  std::string describe() const override;
};

inline constexpr const char* kToolsNotFound =
    "the packaged SR pre-pass (tools/scrivet_sr) was not found next to this binary; set SCRIVET_TOOLS_DIR to the "
    "folder that contains scrivet_sr, or pass --sr-command";

// SCRIVET_PYTHON when set (even empty), else "python".
std::string python_interpreter();
ExternalUpscaler packaged_upscaler(const std::filesystem::path& tools_dir);
// SCRIVET_TOOLS_DIR, else the executable's folder and up to three parents with tools/scrivet_sr, else
// (development builds only) the source tree's tools folder.
std::optional<std::filesystem::path> find_tools_dir(const std::optional<std::filesystem::path>& executable);
// From `sr_command` when given ("--sr-command is empty" for no words), else the packaged tool.
std::expected<ExternalUpscaler, std::string> find_upscaler(const std::optional<std::string>& sr_command);

// Whether the packaged upscaler can run here: its interpreter starts and imports what it needs
// (`-m scrivet_sr --check`). The error is a plain sentence for a person, with what to install.
std::expected<void, std::string> check_packaged(const ExternalUpscaler& upscaler);

std::expected<FloatImage, std::string> upscale(Upscaler& upscaler, const FloatImage& image, std::size_t factor,
                                               bool recolour);

}  // namespace scrivet_sr
