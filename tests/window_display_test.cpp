/*
 * Opens real SDL windows, mostly on the offscreen driver, and compares the presented frames with
 * what render_grid makes of the same grid. Input goes the other way: events are pushed into SDL's
 * queue, and a call of read_presented_frame stands between them and the check of their effect. Two
 * tests do without the fixture: one needs an X server of its own, the other runs the whole program
 * in a child process. The video driver is chosen through the environment, which the whole test
 * process shares, so a test that changes it selects the offscreen driver again afterwards.
 */
#if defined(KESTUVAN_HAVE_WINDOW)

#include "platform/window/window_display.h"

#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/runtime_errors.h"
#include "console/screen.h"
#include "platform/sensors/sensor_setup.h"
#include "platform/terminal/linux_system_console.h"
#include "platform/timing/linux_clock.h"
#include "platform/timing/real_tick_source.h"
#include "platform/window/window_render.h"
#include "program/measurement_flow.h"
#include "tests/launcher.h"
#include "tests/offscreen_window.h"
#include "tests/x_windows.h"

namespace kestuvan {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// SDL copies the event into its queue, so a local one will do. The ASSERT leaves only this helper:
// the test is marked as failed but runs on.
void push_key_down(SDL_Scancode scancode, SDL_Keycode sym, std::uint16_t mod = KMOD_NONE) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.state = SDL_PRESSED;
  event.key.keysym.scancode = scancode;
  event.key.keysym.sym = sym;
  event.key.keysym.mod = mod;
  ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

void push_text(const char* utf8) {
  SDL_Event event{};
  event.type = SDL_TEXTINPUT;
  // The event starts zeroed and its last byte is never written, so the text stays NUL-ended; a
  // longer one is cut.
  std::strncpy(event.text.text, utf8, SDL_TEXTINPUTEVENT_TEXT_SIZE - 1);
  ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

// The window on SDL's offscreen video driver, with the presenter's time held still.
class WindowDisplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { use_offscreen_window(); }

  // Turns a position counted from 1 into a row-major index: with 80 columns, row 7, column 44 is 6
  // * 80 + 43 = 523. The store can be relaxed because publish orders it.
  void put(int row, int column, std::uint8_t character, int colour) {
    grid.cells[static_cast<std::size_t>((row - 1) * SCREEN_COLUMNS + column - 1)].store(
        make_cell(character, colour), std::memory_order_relaxed);
  }
  // The release makes the cells stored before it visible to a thread that acquires the new
  // generation. Without it a change of the grid is not announced.
  void publish() { grid.generation.fetch_add(1, std::memory_order_release); }

  // What render_grid makes of the grid, optionally inverted as for the bell.
  std::vector<std::uint32_t> expected_picture(bool inverted = false) const {
    std::array<Cell, GRID_CELLS> cells{};
    copy_cells(grid, cells);
    std::vector<std::uint32_t> picture(PICTURE_PIXELS);
    const std::span<std::uint32_t, PICTURE_PIXELS> pixels(picture.data(), PICTURE_PIXELS);
    // The expected picture comes from the program's own renderer, so the tests check what the
    // window does with a picture, not the shapes of the glyphs.
    render_grid(cells, grid.edit_cursor.load(), pixels);
    if (inverted) invert_picture(pixels);
    return picture;
  }

  // The presented frame sampled at one output pixel per picture pixel, colour only.
  static std::vector<std::uint32_t> sampled(const PresentedFrame& frame) {
    // Takes the top left pixel of each scale by scale block: at scale 2, picture pixel (3, 1) is
    // read at (6, 2) of the frame.
    const int scale = frame.width / PICTURE_WIDTH;
    EXPECT_GE(scale, 1);
    EXPECT_EQ(frame.width, PICTURE_WIDTH * scale);
    EXPECT_EQ(frame.height, PICTURE_HEIGHT * scale);
    std::vector<std::uint32_t> picture(PICTURE_PIXELS);
    // The EXPECTs above do not stop the function, and the loop would read past the end of a frame
    // of another size, such as the empty one of a closed window.
    if (scale < 1 || frame.height != PICTURE_HEIGHT * scale) return picture;
    for (int y = 0; y < PICTURE_HEIGHT; ++y) {
      for (int x = 0; x < PICTURE_WIDTH; ++x) {
        // The top byte is forced to opaque so that only the colour is compared.
        picture[static_cast<std::size_t>(y * PICTURE_WIDTH + x)] =
            0xFF000000 |
            frame.pixels[static_cast<std::size_t>(y * scale * frame.width + x * scale)];
      }
    }
    return picture;
  }

  // The grid and the time are declared before the display and so are destroyed after it; its clock
  // reads now_ms through `this`.
  ScreenGrid grid;
  std::atomic<std::int64_t> now_ms{1000};
  WindowDisplay display{"KESTUVAN test", WindowMode::Windowed,
                        [this] { return steady_clock::time_point(milliseconds(now_ms.load())); }};
};

TEST_F(WindowDisplayTest, PresentsTheGridAndEachChangeOfIt) {
  put(1, 1, 'A', 4);
  put(7, 44, 0x85, 6);
  put(30, 80, 0xF8, 14);
  publish();
  ASSERT_TRUE(display.enter_graphics_mode(grid)) << display.setup_failure();
  EXPECT_EQ(sampled(display.read_presented_frame()), expected_picture());

  put(1, 1, ' ', 15);
  // Packed as row, column and shape, one byte each from bit 16 down: row 7, column 45 gives
  // 0x072D00 plus the shape. The picture has to follow the cursor as well as the cells.
  grid.edit_cursor.store(7 << 16 | 45 << 8 | static_cast<int>(CursorShape::Insert));
  publish();
  EXPECT_EQ(sampled(display.read_presented_frame()), expected_picture());
}

TEST_F(WindowDisplayTest, WindowIsTheLargestWholeMultipleOfThePictureThatFitsTheDesktop) {
  struct Desktop {
    const char* usable_bounds;
    int scale;
  };
  put(15, 40, 0xDB, 13);
  publish();
  // The picture is 640 x 480. 1300 x 1000 holds it twice (1280 x 960) and 2000 x 1500 three times
  // (1920 x 1440); 959 lines are one short of twice, so the scale is 1. On 600 x 400 not even one
  // fits, and the scale still does not go below 1.
  for (const Desktop& desktop : {Desktop{"0,0,1300,1000", 2}, Desktop{"0,0,2000,1500", 3},
                                 Desktop{"0,0,1920,959", 1}, Desktop{"0,0,600,400", 1}}) {
    ::setenv("SDL_DISPLAY_USABLE_BOUNDS", desktop.usable_bounds, 1);
    ASSERT_TRUE(display.enter_graphics_mode(grid)) << display.setup_failure();
    const PresentedFrame frame = display.read_presented_frame();
    // Closed in each round, so that the next one opens its window under the new bounds.
    display.restore_start_mode();
    EXPECT_EQ(frame.width, PICTURE_WIDTH * desktop.scale) << desktop.usable_bounds;
    EXPECT_EQ(sampled(frame), expected_picture()) << desktop.usable_bounds;
  }
  ::unsetenv("SDL_DISPLAY_USABLE_BOUNDS");
}

TEST_F(WindowDisplayTest, FullscreenShowsThePictureScaledInsideTheWindowItGot) {
  // The offscreen driver has no window manager: nobody honours the request for a full screen.
  WindowDisplay fullscreen{"KESTUVAN test", WindowMode::Fullscreen};
  put(30, 1, 'F', 10);
  publish();
  ASSERT_TRUE(fullscreen.enter_graphics_mode(grid)) << fullscreen.setup_failure();
  const PresentedFrame frame = fullscreen.read_presented_frame();
  // A smaller output would make the scale below 0.
  ASSERT_GE(frame.output_width, PICTURE_WIDTH);
  ASSERT_GE(frame.output_height, PICTURE_HEIGHT);
  // The smaller of the two ratios, so that both sides fit.
  const int scale =
      std::min(frame.output_width / PICTURE_WIDTH, frame.output_height / PICTURE_HEIGHT);
  EXPECT_EQ(frame.width, PICTURE_WIDTH * scale);
  EXPECT_EQ(frame.x, (frame.output_width - frame.width) / 2) << "centred";
  EXPECT_EQ(frame.y, (frame.output_height - frame.height) / 2) << "centred";
  EXPECT_EQ(sampled(frame), expected_picture());
}

// An X server with no window manager, as a kiosk started with xinit has: Xvfb, 1920 x 1080.
class BareXServer {
 public:
  // name_ stays empty if Xvfb is not installed, the pipe cannot be made or no display number
  // arrives; the test then skips.
  BareXServer() {
    if (::access(XVFB, X_OK) != 0) return;
    int ready[2] = {-1, -1};
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    ::fcntl(ready[0], F_SETFL, O_NONBLOCK);
    Launch launch;
    // With -displayfd the server picks a free display itself and writes its number to that
    // descriptor, so no fixed number can clash with a server already running.
    launch.command = {XVFB, "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"};
    launch.descriptors = {{ready[1], 3}};
    server_.emplace(std::move(launch));
    ::close(ready[1]);
    // The server writes its display's number once it takes clients.
    std::string number;
    server_->wait_until([&] {
      char bytes[16];
      // The read end does not block: with nothing to read the loop ends, and the condition is
      // tried again later. The number may come in pieces, so it counts as complete only at its
      // newline; "42\n" gives the name ":42".
      for (ssize_t got; (got = ::read(ready[0], bytes, sizeof bytes)) > 0;) {
        number.append(bytes, static_cast<std::size_t>(got));
      }
      return number.find('\n') != std::string::npos;
    });
    ::close(ready[0]);
    if (number.find('\n') != std::string::npos) name_ = ":" + number.substr(0, number.find('\n'));
  }
  ~BareXServer() {
    if (!server_) return;
    // Waited for after the signal, so that no server is left behind by the test.
    server_->signal(SIGTERM);
    server_->wait_for_end();
  }
  BareXServer(const BareXServer&) = delete;
  BareXServer& operator=(const BareXServer&) = delete;

  const std::string& name() const { return name_; }

 private:
  static constexpr const char* XVFB = "/usr/bin/Xvfb";
  // Empty until the launch, so the constructor can give up early and the destructor then has
  // nothing to end.
  std::optional<RunningProgram> server_;
  std::string name_;
};

TEST(WindowOnBareX, FullscreenCoversTheScreenWhereNobodyHonoursTheRequest) {
  const BareXServer server;
  if (server.name().empty()) GTEST_SKIP() << "no Xvfb to run (the Debian package xvfb)";
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  ::setenv("DISPLAY", server.name().c_str(), 1);
  ::setenv("SDL_RENDER_DRIVER", "software", 1);
  ::setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
  ScreenGrid grid;
  WindowDisplay fullscreen{"KESTUVAN test", WindowMode::Fullscreen};
  ASSERT_TRUE(fullscreen.enter_graphics_mode(grid)) << fullscreen.setup_failure();
  const PresentedFrame frame = fullscreen.read_presented_frame();
  // Asked while the window is still open; after restore_start_mode there would be none to measure.
  const std::vector<std::pair<int, int>> windows = shown_window_sizes(server.name());
  fullscreen.restore_start_mode();
  use_offscreen_window();
  ::unsetenv("DISPLAY");
  EXPECT_EQ(windows, (std::vector<std::pair<int, int>>{{1920, 1080}}));
  EXPECT_EQ(frame.output_width, 1920);
  EXPECT_EQ(frame.output_height, 1080);
  // 1920 / 640 is 3 but 1080 / 480 is 2, so the scale is 2 and the picture 1280 x 960. That leaves
  // (1920 - 1280) / 2 = 320 at each side and (1080 - 960) / 2 = 60 above and below.
  EXPECT_EQ(frame.width, PICTURE_WIDTH * 2) << "the whole screen at scale 2";
  EXPECT_EQ(frame.x, 320) << "centred";
  EXPECT_EQ(frame.y, 60) << "centred";
}

TEST_F(WindowDisplayTest, KeysCanComeOnlyWhileTheWindowIsOpen) {
  EXPECT_FALSE(display.can_deliver());
  ASSERT_TRUE(display.enter_graphics_mode(grid)) << display.setup_failure();
  EXPECT_TRUE(display.can_deliver());
  display.give_back_for_end();
  EXPECT_FALSE(display.can_deliver());
  ::setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
  // An attempt that fails must not count as an open window either.
  EXPECT_FALSE(display.enter_graphics_mode(grid));
  EXPECT_FALSE(display.can_deliver());
  use_offscreen_window();
}

std::string row_text(const ScreenGrid& grid, int row, int column, int length) {
  // Acquired first: what the program did before publishing the row (open SDL) is seen too.
  grid.generation.load(std::memory_order_acquire);
  std::string text;
  for (int i = 0; i < length; ++i) {
    const auto at = static_cast<std::size_t>((row - 1) * SCREEN_COLUMNS + column - 1 + i);
    text += static_cast<char>(cell_character(grid.cells[at].load(std::memory_order_relaxed)));
  }
  return text;
}

bool wait_for_row(const ScreenGrid& grid, int row, int column, std::string_view text) {
  // Polls every 5 ms. The row is compared before the deadline is looked at, so text already there
  // succeeds at once.
  const auto deadline = steady_clock::now() + PATIENCE;
  while (row_text(grid, row, column, static_cast<int>(text.size())) != text) {
    if (steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// A program started from a desktop menu gets /dev/null as standard input: the window is still
// its console and its keyboard. The whole program runs in a child, as kestuvan puts it together.
[[noreturn]] void run_window_program_on_dev_null() {
  const int null = ::open("/dev/null", O_RDONLY);
  ::dup2(null, STDIN_FILENO);
  use_offscreen_window();
  LinuxClock clock;
  const std::unique_ptr<SensorPort> sensor = open_sensor("simulated", clock);
  WindowDisplay window("KESTUVAN test", WindowMode::Windowed);
  LinuxSystemConsole system(STDIN_FILENO, STDOUT_FILENO, ConsoleRule::Window);
  RealTickSource ticks;
  // The window is passed twice, as the display and as the keyboard.
  Console console{Devices{*sensor, window, window, system, clock, ticks}};
  std::thread typist([&console] {
    const ScreenGrid& grid = console.screen.grid;
    // _exit ends the whole child from this thread at once, without destructors; the code tells the
    // parent which text never came.
    if (!wait_for_row(grid, 7, 1, "Inserire il numero di divisioni")) ::_exit(3);
    push_text("12");
    push_key_down(SDL_SCANCODE_RETURN, SDLK_RETURN);
    // The f is held back until the measurement shows its refresh, so it cannot be taken as an
    // answer to the prompt.
    if (!wait_for_row(grid, 27, 52, "Minuti trascorsi")) ::_exit(4);
    push_text("f");
  });
  // Nobody could join it, since this function does not return, and for the same reason the console
  // it refers to stays alive.
  typist.detach();
  start_services(console);
  run_measurement(console);
}

TEST(WindowProgram, StandardInputFromDevNullLeavesTheKeysToTheWindow) {
  // The program ends its process when it is done, so it needs one of its own; the parent judges it
  // by the exit status.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) run_window_program_on_dev_null();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no prompt, 4: no refresh, 255: a run-time error";
}

TEST_F(WindowDisplayTest, KeysOfTheWindowArriveAsPcKeysInOrder) {
  ASSERT_TRUE(display.enter_graphics_mode(grid)) << display.setup_failure();
  push_key_down(SDL_SCANCODE_LEFT, SDLK_LEFT);
  push_key_down(SDL_SCANCODE_A, SDLK_a);
  push_text("a");
  push_text("\xC3\xA0");  // à
  push_key_down(SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL);
  push_key_down(SDL_SCANCODE_PAUSE, SDLK_PAUSE, KMOD_LCTRL);
  push_key_down(SDL_SCANCODE_F, SDLK_f, KMOD_LALT);
  push_text("f");
  push_key_down(SDL_SCANCODE_F1, SDLK_F1);
  display.read_presented_frame();

  // Nine events make seven keys. The A key gives nothing by itself: its scan code 0x1E joins the
  // text that follows. The à comes without a key press and has scan code 0. Control turns C into
  // character 3, Alt+F has character 0, and the text "f" after it is dropped.
  const std::vector<PcKey> expected = {{0, 0x4B}, {'a', 0x1E}, {0x85, 0}, {3, 0x2E},
                                       {0, 0},    {0, 0x21},   {0, 0x3B}};
  EXPECT_EQ(display.waiting(), expected.size());
  std::vector<PcKey> received;
  PcKey key;
  while (display.poll(key)) received.push_back(key);
  EXPECT_EQ(received, expected);
}

TEST_F(WindowDisplayTest, BeepFlashesThePictureForATenthOfASecond) {
  put(10, 10, 'K', 2);
  publish();
  ASSERT_TRUE(display.enter_graphics_mode(grid)) << display.setup_failure();
  display.beep();
  EXPECT_EQ(sampled(display.read_presented_frame()), expected_picture(true));
  // The flash starts at 1000 ms on the held clock: one millisecond before its length is up the
  // picture is still inverted, and at the full length it is normal again.
  now_ms += WindowDisplay::BELL_FLASH_MILLISECONDS - 1;
  EXPECT_EQ(sampled(display.read_presented_frame()), expected_picture(true));
  now_ms += 1;
  EXPECT_EQ(sampled(display.read_presented_frame()), expected_picture());
}

TEST_F(WindowDisplayTest, KeysBeyondTheTypeAheadBufferAndTheCloseButtonAreRefusedWithABeep) {
  ASSERT_TRUE(display.enter_graphics_mode(grid)) << display.setup_failure();
  const std::string text(SDL_TEXTINPUTEVENT_TEXT_SIZE - 1, 'x');
  // Each event carries as many characters as fit. The loop goes on while the total is at most the
  // capacity, so it ends with at least one key too many.
  for (std::size_t typed = 0; typed <= TypeAheadBuffer::CAPACITY; typed += text.size()) {
    push_text(text.c_str());
  }
  display.read_presented_frame();
  EXPECT_EQ(display.waiting(), TypeAheadBuffer::CAPACITY);
  const std::uint32_t after_overflow = display.flashes();
  // At least one: how many beeps the refused keys make together is left open, so the close button
  // below is measured against this count.
  EXPECT_GE(after_overflow, 1U);

  SDL_Event quit{};
  quit.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  const PresentedFrame frame = display.read_presented_frame();
  EXPECT_EQ(display.flashes(), after_overflow + 1);
  EXPECT_GT(frame.width, 0) << "the window stays open";
}

TEST_F(WindowDisplayTest, RestoreIsIdempotentAndTheWindowCanOpenAgain) {
  ASSERT_TRUE(display.enter_graphics_mode(grid)) << display.setup_failure();
  display.restore_start_mode();
  display.restore_start_mode();
  // A closed display gives an empty frame, which the width of 0 shows.
  EXPECT_EQ(display.read_presented_frame().width, 0);

  // Changed while the window is closed: the new window has to show the grid as it is now, not the
  // last picture of the old one.
  put(2, 2, 'Z', 12);
  publish();
  ASSERT_TRUE(display.enter_graphics_mode(grid)) << display.setup_failure();
  EXPECT_EQ(sampled(display.read_presented_frame()), expected_picture());
}

TEST_F(WindowDisplayTest, NoVideoDriverMeansNoGraphicsModeAndSaysWhy) {
  ::setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
  EXPECT_FALSE(display.enter_graphics_mode(grid));
  EXPECT_FALSE(display.setup_failure().empty());
  EXPECT_EQ(display.read_presented_frame().width, 0);
  use_offscreen_window();
  // The same object opens once a driver is there again, so an earlier failure must not stick.
  EXPECT_TRUE(display.enter_graphics_mode(grid)) << display.setup_failure();
}

}  // namespace
}  // namespace kestuvan

#endif  // KESTUVAN_HAVE_WINDOW
