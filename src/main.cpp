#include "common/threads.hpp"
#include "src/lib/run.hpp"

int main() {
  tl::set_current_thread_name("main");
  app_lib::run();
}
