// kestuvan-job-shell: a shell's job control, for the tests. Started on a terminal as the
// session leader, it runs PROGRAM as a job of its own process group, in the foreground or in
// the background, and does what a shell does on request: `f` (fg) gives the terminal to the
// job and continues it, `b` (bg) continues it in the background. When the job stops it takes
// the terminal back and sets its own modes again. Requests come on descriptor 3, one byte
// each; it reports on descriptor 4, one line each: "job PID", "fg", "bg", "stopped SIGNAL",
// "exit CODE" or "killed SIGNAL".
// Usage: kestuvan-job-shell fg|bg PROGRAM
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void report(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(4, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const bool foreground = std::strcmp(argv[1], "fg") == 0;
  // As a shell: the terminal's job-control signals do not stop it.
  std::signal(SIGTTOU, SIG_IGN);
  std::signal(SIGTTIN, SIG_IGN);
  std::signal(SIGTSTP, SIG_IGN);
  termios own_modes{};
  ::tcgetattr(0, &own_modes);

  const pid_t job = ::fork();
  if (job == 0) {
    ::setpgid(0, 0);
    if (foreground) ::tcsetpgrp(0, ::getpgrp());
    std::signal(SIGTTOU, SIG_DFL);
    std::signal(SIGTTIN, SIG_DFL);
    std::signal(SIGTSTP, SIG_DFL);
    ::close(3);
    ::close(4);
    ::execl(argv[2], argv[2], static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(job, job);
  if (foreground) ::tcsetpgrp(0, job);
  report("job " + std::to_string(job));

  for (;;) {
    int status = 0;
    const pid_t changed = ::waitpid(job, &status, WUNTRACED | WNOHANG);
    if (changed == job) {
      if (WIFSTOPPED(status)) {
        ::tcsetpgrp(0, ::getpgrp());
        ::tcsetattr(0, TCSADRAIN, &own_modes);
        report("stopped " + std::to_string(WSTOPSIG(status)));
      } else if (WIFEXITED(status)) {
        report("exit " + std::to_string(WEXITSTATUS(status)));
        return 0;
      } else if (WIFSIGNALED(status)) {
        report("killed " + std::to_string(WTERMSIG(status)));
        return 0;
      }
    }
    pollfd request{3, POLLIN, 0};
    if (::poll(&request, 1, 20) <= 0) continue;
    char command = 0;
    if (::read(3, &command, 1) != 1) return 0;
    if (command == 'f') {
      ::tcsetpgrp(0, job);
      ::kill(-job, SIGCONT);
      report("fg");
    } else if (command == 'b') {
      ::kill(-job, SIGCONT);
      report("bg");
    }
  }
}
