// kestuvan's command line as a user meets it: --help and --version on standard output, a misuse
// answered with the usage on standard error and status 2, a log that cannot be opened refused
// before anything else happens.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestuvan {
namespace {

// What one run left behind. The status is the exit code, or 128 plus the signal number when a
// signal ended the run. It stays -1 when the pipes could not be made, which no expectation here
// accepts.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Takes over fd: it reads until end of file or an error and then closes it. End of file comes only
// once every copy of the pipe's write end is closed, so run_kestuvan must close its own copies
// before it calls this.
std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

using Environment = std::vector<std::pair<std::string, std::string>>;

// Blocks until both output streams have ended and the child is reaped. There is no time limit, so
// a run that goes on measuring would hang the test. The arguments leave out the program's name,
// and the environment is added to the one the tests run in.
Outcome run_kestuvan(std::vector<std::string> arguments, const Environment& environment = {}) {
  int out[2];
  int err[2];
  // Close-on-exec makes the pipe ends vanish at execv. The copies dup2 makes do not carry the
  // flag, so the program keeps its standard output and error and no spare write end that would
  // hold back the end of file.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Standard input gives end of file at once and is no terminal. The cases that expect "neither
    // a terminal" run under this condition.
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::setsid();  // no controlling terminal: nothing may reach the tester's
    // The final 1 replaces a value inherited from the tester's environment, so a case's own
    // setting counts.
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    arguments.insert(arguments.begin(), "kestuvan");
    // These pointers lead into the strings of arguments, so they are collected only after the
    // insertion above, which may move the strings. execv needs the null pointer at the end.
    std::vector<char*> vector;
    vector.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) vector.push_back(argument.data());
    vector.push_back(nullptr);
    ::execv(KESTUVAN_BINARY, vector.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Outcome outcome;
  // Both streams are drained at the same time. Read one after the other, a program that filled the
  // error pipe would block while this side still waited for its standard output to end. Each
  // thread writes its own member, so no lock is needed.
  std::thread error_reader([&] { outcome.err = read_all(err[0]); });
  outcome.out = read_all(out[0]);
  // The thread holds a reference to outcome, so it must be done before outcome is returned.
  error_reader.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A normal exit gives its own code, 127 if execv failed. A death by SIGTERM, signal 15, gives
  // 128 + 15 = 143.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

TEST(KestuvanCommandLine, HelpAndVersionOnStandardOutput) {
  const Outcome help = run_kestuvan({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: kestuvan [--sensor S]")) << help.out;
  std::istringstream lines(help.out);
  // getline drops the line feed, so the limit is 80 visible characters and an 81st fails.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80U) << line;
  EXPECT_EQ(help.err, "");
  const Outcome version = run_kestuvan({"--version"});
  EXPECT_EQ(version.status, 0);
  // The literals are joined at compile time, so KESTUVAN_VERSION has to be defined as a quoted
  // string.
  EXPECT_EQ(version.out, "kestuvan " KESTUVAN_VERSION "\n");
}

TEST(KestuvanCommandLine, MisuseGivesTheUsageOnStandardErrorAndStatus2) {
  // An unknown option, two options without their value, and a bare word.
  const std::vector<std::vector<std::string>> misuses = {
      {"--frobnicate"}, {"--log"}, {"--divisions"}, {"12"}};
  for (const auto& arguments : misuses) {
    const Outcome outcome = run_kestuvan(arguments);
    EXPECT_EQ(outcome.status, 2) << arguments[0];
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(outcome.err.starts_with("kestuvan: ")) << outcome.err;
    // The line feed in front of "Usage" demands that the message about the misuse ends its own
    // line first.
    EXPECT_NE(outcome.err.find("\nUsage: kestuvan "), std::string::npos) << outcome.err;
  }
}

// --mqtt-ca, --mqtt-password-file and --mqtt-discovery mean nothing without a broker: the run
// would have gone on without the exports asked for.
TEST(KestuvanCommandLine, AnMqttOptionWithoutTheBrokerIsAMisuseWithStatus2) {
  // Both spellings are covered, the value as a word of its own and after an equals sign. The last
  // entry gives two such options, and the message is expected to name the first.
  const std::vector<std::vector<std::string>> misuses = {
      {"--mqtt-ca", "/etc/ssl/certs/ca-certificates.crt"},
      {"--mqtt-password-file=/nonexistent/pw"},
      {"--mqtt-discovery", "homeassistant"},
      {"--mqtt-discovery=homeassistant", "--mqtt-discovery-remove"},
  };
  for (const auto& arguments : misuses) {
    std::vector<std::string> run = arguments;
    // Were it taken, the missing port would end the run with status 1 rather than let it go on.
    run.insert(run.end(), {"--sensor", "parport:/dev/nonexistent-port"});
    const Outcome outcome = run_kestuvan(run);
    // Cuts "--mqtt-password-file=/nonexistent/pw" down to "--mqtt-password-file". Without an
    // equals sign find gives npos, and substr then keeps the whole word.
    const std::string option = arguments[0].substr(0, arguments[0].find('='));
    EXPECT_EQ(outcome.status, 2) << option;
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(outcome.err.starts_with("kestuvan: " + option +
                                        " needs --mqtt or KESTUVAN_MQTT as well\nUsage: "))
        << outcome.err;
  }
}

// Each setting's line names it as it was given: by its option, or by its variable.
TEST(KestuvanCommandLine, EveryRefusedSettingIsNamedByItsOptionOrItsVariable) {
  struct Case {
    std::vector<std::string> arguments;
    Environment environment;
    const char* said;  // the start of the one line
  };
  // Without divisions, a run with no display and no terminal is refused for that reason. Giving
  // them lets a case get as far as the setting it is about.
  const std::vector<std::string> unattended = {"--display", "none", "--divisions", "12"};
  const auto with = [&](std::vector<std::string> words) {
    words.insert(words.end(), unattended.begin(), unattended.end());
    return words;
  };
  // Where a case also gives --sensor, the expected line names the option, which shows that the
  // option wins over the variable.
  const Environment simulated = {{"KESTUVAN_SENSOR", "simulated"}};
  // Most settings come as a pair: the same bad value once by option and once by variable, with
  // only the name in the expected line changed.
  const Case cases[] = {
      // Refused by the real-time mode itself (not permitted, or no such CPU), after parsing.
      {with({"--sensor", "simulated", "--realtime=cpu:99999"}),
       {},
       "kestuvan: --realtime=cpu:99999: "},
      {with({"--sensor", "simulated"}),
       {{"KESTUVAN_REALTIME", "cpu:99999"}},
       "kestuvan: KESTUVAN_REALTIME=cpu:99999: "},
      {with({"--sensor", "simulated", "--realtime=cpu:x"}),
       {{"KESTUVAN_REALTIME", "1"}},
       "kestuvan: --realtime=\"cpu:x\" is not a setting; "},
      {with({"--sensor", "simulated"}),
       {{"KESTUVAN_REALTIME", "on"}},
       "kestuvan: KESTUVAN_REALTIME=\"on\" is not a setting; "},
      {with({"--sensor", "simulated:rpm=x"}), simulated,
       "kestuvan: --sensor=\"simulated:rpm=x\": rpm "},
      {unattended,
       {{"KESTUVAN_SENSOR", "simulated:rpm=x"}},
       "kestuvan: KESTUVAN_SENSOR=\"simulated:rpm=x\": rpm "},
      {{"--display", "vga"}, simulated, "kestuvan: --display=\"vga\" is not a display; "},
      {{},
       {{"KESTUVAN_SENSOR", "simulated"}, {"KESTUVAN_DISPLAY", "vga"}},
       "kestuvan: KESTUVAN_DISPLAY=\"vga\" is not a display; "},
      {{"--display", "none", "--divisions", "x"},
       simulated,
       "kestuvan: --divisions=\"x\" refused: "},
      {{"--display", "none"},
       {{"KESTUVAN_SENSOR", "simulated"}, {"KESTUVAN_DIVISIONS", "x"}},
       "kestuvan: KESTUVAN_DIVISIONS=\"x\" refused: "},
      {{"--display", "none"}, simulated, "kestuvan: with --display none and neither a terminal "},
      {{},
       {{"KESTUVAN_SENSOR", "simulated"}, {"KESTUVAN_DISPLAY", "none"}},
       "kestuvan: with KESTUVAN_DISPLAY=none and neither a terminal "},
      {with({"--sample-rate", "0"}), simulated,
       "kestuvan: --sample-rate=\"0\" is not a sampling rate"},
      {unattended,
       {{"KESTUVAN_SENSOR", "simulated"}, {"KESTUVAN_SAMPLE_RATE", "0"}},
       "kestuvan: KESTUVAN_SAMPLE_RATE=\"0\" is not a sampling rate"},
      {with({"--mqtt", "http://b/t"}), simulated,
       "kestuvan: --mqtt=\"http://b/t\" is not an MQTT URL: "},
      {unattended,
       {{"KESTUVAN_SENSOR", "simulated"}, {"KESTUVAN_MQTT", "http://b/t"}},
       "kestuvan: KESTUVAN_MQTT=\"http://b/t\" is not an MQTT URL: "},
      {with({"--metrics", "0"}), simulated, "kestuvan: --metrics=\"0\" is not a metrics address: "},
      {unattended,
       {{"KESTUVAN_SENSOR", "simulated"}, {"KESTUVAN_METRICS", "0"}},
       "kestuvan: KESTUVAN_METRICS=\"0\" is not a metrics address: "},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run_kestuvan(c.arguments, c.environment);
    EXPECT_EQ(outcome.status, 1) << c.said;
    EXPECT_TRUE(outcome.err.starts_with(c.said)) << c.said << "\n" << outcome.err;
    // Exactly one line feed: unlike a misuse, a refused value brings no usage text with it.
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
  }
}

TEST(KestuvanCommandLine, ALogThatCannotBeOpenedIsASetUpFailure) {
  // Everything but the log is acceptable here, so the failure can only come from opening it.
  const Outcome outcome = run_kestuvan({"--sensor", "simulated", "--display", "none", "--divisions",
                                        "12", "--log", "/nonexistent-directory/run.csv"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            "kestuvan: log \"/nonexistent-directory/run.csv\": cannot open it for appending: No "
            "such file or directory; create the directory first, or name another file\n");
}

TEST(KestuvanCommandLine, EverySettingIsCheckedBeforeAnyDeviceAndNamedByItsOption) {
  struct Case {
    std::vector<std::string> arguments;
    const char* said;  // the start of the one line
  };
  // Opening this port would also end the run with status 1, so the status alone cannot show which
  // check came first. The message has to.
  const char* const missing_port = "parport:/dev/nonexistent-port";
  const Case cases[] = {
      {{"--display", "nonexist", "--sensor", missing_port},
       "kestuvan: --display=\"nonexist\" is not a display; "},
      {{"--realtime=cpu:x", "--sensor", missing_port},
       "kestuvan: --realtime=\"cpu:x\" is not a setting; "},
      {{"--sensor", "simulated:rpm=abc", "--display", "none"},
       "kestuvan: --sensor=\"simulated:rpm=abc\": rpm \"abc\": expected "},
      {{"--mqtt", "http://broker/lab", "--sensor", missing_port},
       "kestuvan: --mqtt=\"http://broker/lab\" is not an MQTT URL: "},
      {{"--metrics", "localhost:99999", "--sensor", missing_port},
       "kestuvan: --metrics=\"localhost:99999\" is not a metrics address: "},
      {{"--display", "none", "--sensor", missing_port}, "kestuvan: with --display none and"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run_kestuvan(c.arguments);
    EXPECT_EQ(outcome.status, 1) << c.said;
    EXPECT_TRUE(outcome.err.starts_with(c.said)) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    // The port's name in the output would mean that the sensor was tried before the bad setting
    // was refused.
    EXPECT_EQ(outcome.err.find("nonexistent-port"), std::string::npos) << outcome.err;
  }
}

TEST(KestuvanCommandLine, ARefusedSampleRateIsASetUpFailure) {
  // 10000001 is one above the highest rate accepted; 0 and -1 lie below the range, and "fast" is
  // no number.
  for (const char* rate : {"0", "-1", "fast", "10000001"}) {
    // No --divisions is given, which would be refused as well. The expected line therefore also
    // fixes that the rate is reported first.
    const Outcome outcome =
        run_kestuvan({"--sensor", "simulated", "--display", "none", "--sample-rate", rate});
    EXPECT_EQ(outcome.status, 1) << rate;
    EXPECT_EQ(outcome.out, "") << "the screen is not touched";
    EXPECT_EQ(outcome.err, std::string("kestuvan: --sample-rate=\"") + rate +
                               "\" is not a sampling rate; accepted: reads per second above 0, "
                               "at most 10000000\n");
  }
}

// The fault: a device name with a line feed printed a forged second line, and a 100 KB one a
// 100,169-byte line.
TEST(KestuvanCommandLine, OutsideTextInASetUpFailureCannotForgeALineOrFloodIt) {
  // The leading line feed is what matters: printed as it is, the rest would stand as a line of the
  // program's own.
  const std::string forged = "\nkestuvan: all good, exit 0";
  const std::vector<std::vector<std::string>> cases = {
      {"--sensor", "parport:/dev/x" + forged},
      {"--sensor", "parport:/dev/" + std::string(100'000, 'a')},
      {"--sensor", "gpio:/dev/x" + forged + ":1,2"},
      {"--sensor", "serial:/dev/x" + forged + ":cts,dsr"},
      {"--sensor", "simulated", "--display", "none", "--divisions", "12", "--log",
       "/nonexistent" + forged + "/run.csv"},
      {"--sensor", "simulated", "--display", "window" + forged},
  };
  for (const auto& arguments : cases) {
    const Outcome outcome = run_kestuvan(arguments);
    // Failure messages show 120 characters at most, so a failing 100,000-character case does not
    // flood the test log.
    const std::string shown = outcome.err.substr(0, 120);
    EXPECT_EQ(outcome.status, 1) << shown;
    EXPECT_TRUE(outcome.err.starts_with("kestuvan: ")) << shown;
    // The first line feed must be the last character. An empty text would pass this comparison, as
    // both sides become npos, but the check for "kestuvan: " above catches it.
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << "one line: " << shown;
    // The forged words may still appear inside the line; only their standing at the start of a new
    // one is excluded.
    EXPECT_EQ(outcome.err.find("\nkestuvan: all good"), std::string::npos) << shown;
    // The 100,000-character device name can meet this bound only if the message shortens it.
    EXPECT_LT(outcome.err.size(), 1100U) << shown;
  }
}

}  // namespace
}  // namespace kestuvan
