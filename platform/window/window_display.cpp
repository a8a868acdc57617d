#include "platform/window/window_display.h"

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "platform/io/fd_io.h"
#include "platform/io/setting_text.h"
#include "platform/process/standard_error.h"
#include "platform/process/thread_start.h"
#include "platform/window/video_drivers.h"
#include "platform/window/window_keys.h"
#include "platform/window/window_render.h"

namespace kestuvan {

namespace {

using PresenterClock = std::chrono::steady_clock;
// SDL's renderer may compile its shaders with Mesa's LLVM on this thread: the size such code
// has under the usual 8 MB limit.
constexpr std::size_t PRESENTER_STACK = 8192 * KIB;

struct SdlDeleter {
  void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
  void operator()(SDL_Renderer* renderer) const { SDL_DestroyRenderer(renderer); }
  void operator()(SDL_Texture* texture) const { SDL_DestroyTexture(texture); }
};
using WindowHandle = std::unique_ptr<SDL_Window, SdlDeleter>;
using RendererHandle = std::unique_ptr<SDL_Renderer, SdlDeleter>;
using TextureHandle = std::unique_ptr<SDL_Texture, SdlDeleter>;

// SDL's text may carry a value from outside (SDL_VIDEODRIVER, DISPLAY): echoed escaped.
std::string sdl_error() { return quoted_setting(SDL_GetError()); }

VideoDriverRequest video_driver_request() {
  const char* requested = std::getenv("SDL_VIDEODRIVER");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return VideoDriverRequest{requested != nullptr ? requested : "",
                            std::getenv(OFFSCREEN_FOR_TESTS_VARIABLE) != nullptr,
                            runtime != nullptr || (wayland != nullptr && wayland[0] == '/')};
}

// SDL's video subsystem, started and ended in the thread that uses it.
class SdlVideo {
 public:
  SdlVideo() {
    // The program's own handlers own SIGINT and SIGTERM; SDL would turn them into SDL_QUIT.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    // SDL's own threads, should it start any, get a size of ours rather than one of the limit.
    SDL_SetHint(SDL_HINT_THREAD_STACK_SIZE,
                std::to_string(thread_stack_size(LIBRARY_THREAD_STACK)).c_str());
    const VideoDriverRequest request = video_driver_request();
    const std::string drivers = allowed_video_drivers(request);
    if (drivers.empty()) {
      failure_ = "SDL_VIDEODRIVER=" + quoted_setting(request.requested) +
                 " names no video driver that shows a window; accepted: " +
                 std::string(SHOWING_VIDEO_DRIVERS);
      return;
    }
    // Above the environment, so that SDL never falls back to a driver that shows nothing.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, drivers.c_str(), SDL_HINT_OVERRIDE);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
      failure_ = "cannot start SDL video (no display reachable by " + drivers + "): " + sdl_error();
    }
  }
  ~SdlVideo() { SDL_Quit(); }
  SdlVideo(const SdlVideo&) = delete;
  SdlVideo& operator=(const SdlVideo&) = delete;
  // Empty once started, else why not.
  const std::string& failure() const { return failure_; }

 private:
  std::string failure_;
};

// The largest whole factor by which the picture fits the desktop's usable area, at least 1.
int window_scale() {
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 1;
  return std::max(1, std::min(usable.w / PICTURE_WIDTH, usable.h / PICTURE_HEIGHT));
}

}  // namespace

// Everything the presenter thread owns. Built and destroyed in that thread only.
class WindowDisplay::Presenter {
 public:
  explicit Presenter(WindowDisplay& display)
      : display_(display),
        pixels_(PICTURE_PIXELS),
        flashes_seen_(display.flash_requests_.load(std::memory_order_relaxed)) {}

  // Empty on success, else what failed.
  std::string open() {
    if (!video_.failure().empty()) return video_.failure();
    const bool fullscreen = display_.mode_ == WindowMode::Fullscreen;
    if (fullscreen) {
      // Made as large as the screen, so that where nobody honours the request for a full
      // screen (X with no window manager) the window still covers it.
      SDL_Rect screen{0, 0, PICTURE_WIDTH, PICTURE_HEIGHT};
      SDL_GetDisplayBounds(0, &screen);
      window_.reset(SDL_CreateWindow(display_.title_.c_str(), screen.x, screen.y, screen.w,
                                     screen.h,
                                     SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS));
    } else {
      const int scale = window_scale();
      window_.reset(SDL_CreateWindow(display_.title_.c_str(), SDL_WINDOWPOS_CENTERED,
                                     SDL_WINDOWPOS_CENTERED, PICTURE_WIDTH * scale,
                                     PICTURE_HEIGHT * scale, 0));
    }
    if (!window_) return std::string("cannot open a window: ") + sdl_error();
    renderer_.reset(SDL_CreateRenderer(window_.get(), -1, 0));
    if (!renderer_) return std::string("cannot draw in the window: ") + sdl_error();
    texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_ARGB8888,
                                     SDL_TEXTUREACCESS_STREAMING, PICTURE_WIDTH, PICTURE_HEIGHT));
    if (!texture_) return std::string("cannot make the picture: ") + sdl_error();
    place_in_output();
    if (fullscreen) SDL_ShowCursor(SDL_DISABLE);
    SDL_StartTextInput();
    return {};
  }

  void run() {
    while (!display_.stop_.load(std::memory_order_acquire)) {
      SDL_Event event;
      if (SDL_WaitEventTimeout(&event, milliseconds_to_next_frame())) handle(event);
      // Taken before the queue is drained, so every event pushed before the request counts.
      auto capture = display_.take_capture();
      while (SDL_PollEvent(&event)) handle(event);

      if (title_changed(display_.titles_, shown_title_, title_)) {
        SDL_SetWindowTitle(window_.get(), title_.c_str());
      }
      const auto now = display_.now_();
      update_flash(now);
      if (now < next_frame_ && !capture) continue;
      next_frame_ = now + std::chrono::milliseconds(FRAME_MILLISECONDS);

      const std::uint32_t generation = display_.grid_->generation.load(std::memory_order_acquire);
      const std::uint32_t cursor = display_.grid_->edit_cursor.load(std::memory_order_acquire);
      if (!drawn_ || generation != drawn_generation_ || cursor != drawn_cursor_) dirty_ = true;
      if (!dirty_ && !capture) continue;
      draw(cursor, capture ? &*capture : nullptr);
      drawn_ = true;
      drawn_generation_ = generation;
      drawn_cursor_ = cursor;
      dirty_ = false;
    }
    if (auto capture = display_.take_capture()) capture->set_value({});
  }

 private:
  int milliseconds_to_next_frame() const {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_frame_ - display_.now_());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, FRAME_MILLISECONDS));
  }

  void handle(const SDL_Event& event) {
    switch (event.type) {
      case SDL_KEYDOWN:
      case SDL_TEXTINPUT: {
        const TranslatedKeys translated = translator_.translate(event);
        bool refused = translated.refused;
        for (std::size_t i = 0; i < translated.count; ++i) {
          if (!display_.keys_.push(translated.keys[i])) refused = true;
        }
        if (refused) display_.flash_requests_.fetch_add(1, std::memory_order_relaxed);
        break;
      }
      case SDL_QUIT:
        // The close button is refused like any key the program has no use for.
        display_.flash_requests_.fetch_add(1, std::memory_order_relaxed);
        break;
      case SDL_WINDOWEVENT:
      case SDL_RENDER_TARGETS_RESET:
      case SDL_RENDER_DEVICE_RESET:
        // The window the program got may not be the one it asked for: measure it again.
        place_in_output();
        dirty_ = true;
        break;
      default:
        break;
    }
  }

  // Whole-number scaling keeps every pixel of a glyph the same size; the rest stays black.
  void place_in_output() {
    int width = 0;
    int height = 0;
    if (SDL_GetRendererOutputSize(renderer_.get(), &width, &height) != 0) return;
    output_width_ = width;
    output_height_ = height;
    place_ = place_picture(width, height);
  }

  void update_flash(PresenterClock::time_point now) {
    const std::uint32_t requests = display_.flash_requests_.load(std::memory_order_relaxed);
    if (requests != flashes_seen_) {
      flashes_seen_ = requests;
      flash_until_ = now + std::chrono::milliseconds(BELL_FLASH_MILLISECONDS);
      if (!flashing_) dirty_ = true;
      flashing_ = true;
    } else if (flashing_ && now >= flash_until_) {
      flashing_ = false;
      dirty_ = true;
    }
  }

  void draw(std::uint32_t cursor, std::promise<PresentedFrame>* capture) {
    copy_cells(*display_.grid_, cells_);
    const std::span<std::uint32_t, PICTURE_PIXELS> picture(pixels_.data(), PICTURE_PIXELS);
    render_grid(cells_, cursor, picture);
    if (flashing_) invert_picture(picture);
    SDL_UpdateTexture(texture_.get(), nullptr, pixels_.data(),
                      PICTURE_WIDTH * static_cast<int>(sizeof(std::uint32_t)));
    SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, SDL_ALPHA_OPAQUE);
    SDL_RenderClear(renderer_.get());
    const SDL_Rect target{place_.x, place_.y, place_.width, place_.height};
    SDL_RenderCopy(renderer_.get(), texture_.get(), nullptr, &target);
    if (capture) capture->set_value(read_back());
    SDL_RenderPresent(renderer_.get());
  }

  // The picture as drawn, in output pixels, before it is presented.
  PresentedFrame read_back() {
    PresentedFrame frame;
    frame.width = place_.width;
    frame.height = place_.height;
    frame.x = place_.x;
    frame.y = place_.y;
    frame.output_width = output_width_;
    frame.output_height = output_height_;
    frame.title = SDL_GetWindowTitle(window_.get());
    frame.pixels.resize(static_cast<std::size_t>(frame.width) *
                        static_cast<std::size_t>(frame.height));
    const SDL_Rect area{place_.x, place_.y, place_.width, place_.height};
    if (SDL_RenderReadPixels(renderer_.get(), &area, SDL_PIXELFORMAT_ARGB8888, frame.pixels.data(),
                             frame.width * 4) != 0) {
      return {};
    }
    return frame;
  }

  WindowDisplay& display_;
  SdlVideo video_;
  WindowHandle window_;
  RendererHandle renderer_;
  TextureHandle texture_;
  KeyTranslator translator_;
  std::array<Cell, GRID_CELLS> cells_{};
  std::vector<std::uint32_t> pixels_;
  int output_width_ = 0;
  int output_height_ = 0;
  PicturePlace place_;
  PresenterClock::time_point next_frame_{};
  PresenterClock::time_point flash_until_{};
  std::uint32_t flashes_seen_;
  bool flashing_ = false;
  bool dirty_ = true;
  bool drawn_ = false;
  std::uint32_t drawn_generation_ = 0;
  std::uint32_t shown_title_ = 0;
  std::string title_;
  std::uint32_t drawn_cursor_ = 0;
};

WindowDisplay::WindowDisplay(std::string title, WindowMode mode, PresenterTime now)
    : title_(std::move(title)), mode_(mode), now_(std::move(now)) {}

WindowDisplay::~WindowDisplay() { restore_start_mode(); }

bool WindowDisplay::enter_graphics_mode(const ScreenGrid& grid) {
  const std::lock_guard session(session_mutex_);
  if (presenter_.joinable()) return true;
  grid_ = &grid;
  stop_.store(false, std::memory_order_relaxed);
  std::promise<bool> started;
  std::future<bool> opened = started.get_future();
  presenter_ = start_thread(
      "window display: presenter thread", PRESENTER_STACK,
      [this, started = std::move(started)]() mutable { run_presenter(std::move(started)); });
  if (opened.get()) {
    open_.store(true, std::memory_order_release);
    return true;
  }
  presenter_.join();
  grid_ = nullptr;
  if (explain_failures_) {
    say_on_standard_error_first("kestuvan: no window can be opened: " + setup_failure_ + "\n");
  }
  return false;
}

void WindowDisplay::run_presenter(std::promise<bool> started) {
  Presenter presenter(*this);
  setup_failure_ = presenter.open();
  if (!setup_failure_.empty()) {
    started.set_value(false);
    return;
  }
  started.set_value(true);
  presenter.run();
}

void WindowDisplay::restore_start_mode() {
  const std::lock_guard session(session_mutex_);
  if (!presenter_.joinable()) return;
  open_.store(false, std::memory_order_release);
  stop_.store(true, std::memory_order_release);
  presenter_.join();
  grid_ = nullptr;
}

bool WindowDisplay::can_deliver() { return open_.load(std::memory_order_acquire); }

// SDL_Quit in the presenter gives a full screen on the Linux console back, too.
void WindowDisplay::give_back_for_end() { restore_start_mode(); }

// A stopped window keeps its place; nothing to give back or take again.
void WindowDisplay::give_back_for_stop() {}
void WindowDisplay::continued() {}
void WindowDisplay::resized() {}

void WindowDisplay::write_start_console(std::span<const std::uint8_t> bytes) {
  write_all(STDOUT_FILENO, bytes);
}

void WindowDisplay::beep() {
  if (open_.load(std::memory_order_acquire)) {
    flash_requests_.fetch_add(1, std::memory_order_relaxed);
  } else if (::isatty(STDOUT_FILENO) == 1) {
    constexpr std::array<std::uint8_t, 1> BELL = {0x07};
    write_all(STDOUT_FILENO, BELL);
  }
}

bool WindowDisplay::poll(PcKey& key) { return keys_.poll(key); }
PcKey WindowDisplay::wait() { return keys_.wait(); }
std::size_t WindowDisplay::waiting() { return keys_.waiting(); }
void WindowDisplay::flush() { keys_.flush(); }

PresentedFrame WindowDisplay::read_presented_frame() {
  if (!open_.load(std::memory_order_acquire)) return {};
  std::future<PresentedFrame> frame;
  {
    const std::lock_guard lock(capture_mutex_);
    capture_.emplace();
    frame = capture_->get_future();
  }
  return frame.get();
}

std::optional<std::promise<PresentedFrame>> WindowDisplay::take_capture() {
  const std::lock_guard lock(capture_mutex_);
  std::optional<std::promise<PresentedFrame>> taken = std::move(capture_);
  capture_.reset();
  return taken;
}

}  // namespace kestuvan
