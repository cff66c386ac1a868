#pragma once
// Child processes for the kill tests: started, and handed back once they said
// "ready" on standard output (their start-up is over, their work about to begin).

#include <string>
#include <vector>

#include <sys/types.h>

namespace velt::test {

// argv[0] is the program. The child's process id, or -1 when it did not start
// or ended before it was ready.
pid_t spawn_ready_child(const std::vector<std::string>& argv);

}  // namespace velt::test
