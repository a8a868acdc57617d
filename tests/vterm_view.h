/*
 * Bytes given to feed go to libvterm, which keeps the grid and the cursor position and is asked
 * for them at each read. Settings that it only announces, such as the title, the cursor's look and
 * the bell, arrive through callbacks and stay in the public fields. Positions count from 1 outside
 * and from 0 in libvterm; cell_at and the two cursor readers convert them.
 */
#pragma once
// A terminal emulator (libvterm) that the tests feed with what a presenter wrote, to read back
// cells, colours, the cursor and the terminal's settings instead of escape bytes.

#include <vterm.h>

#include <memory>
#include <string>
#include <string_view>

namespace kestuvan {

struct Rgb {
  int red, green, blue;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

class VTermView {
 public:
  // The order matters: the alternate screen must be enabled or libvterm's screen layer refuses the
  // switch to it, and the callbacks are set before the reset so that the settings it announces
  // reach the fields.
  VTermView(int rows, int columns) : vterm_(vterm_new(rows, columns), vterm_free) {
    vterm_set_utf8(vterm_.get(), 1);
    screen_ = vterm_obtain_screen(vterm_.get());
    vterm_screen_enable_altscreen(screen_, 1);
    callbacks_.settermprop = &VTermView::on_settermprop;
    callbacks_.bell = &VTermView::on_bell;
    // libvterm keeps the addresses of callbacks_ and of this object, so a view has to stay where
    // it was built.
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }

  void feed(std::string_view bytes) { vterm_input_write(vterm_.get(), bytes.data(), bytes.size()); }
  void resize(int rows, int columns) { vterm_set_size(vterm_.get(), rows, columns); }

  // Rows and columns counted from 1.
  char32_t character(int row, int column) const {
    const VTermScreenCell cell = cell_at(row, column);
    // An empty cell holds no code point and reads as a blank. Of a character with combining marks
    // only the base is returned.
    return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
  }
  std::u32string text(int row, int column, int length) const {
    std::u32string out;
    for (int i = 0; i < length; ++i) out += character(row, column + i);
    return out;
  }
  Rgb foreground(int row, int column) const { return rgb(cell_at(row, column).fg); }
  Rgb background(int row, int column) const { return rgb(cell_at(row, column).bg); }
  bool background_is_default(int row, int column) const {
    const VTermColor colour = cell_at(row, column).bg;
    return VTERM_COLOR_IS_DEFAULT_BG(&colour);
  }
  // The palette index when the colour was given as one of the 16 ANSI colours, else -1.
  int foreground_index(int row, int column) const {
    const VTermColor colour = cell_at(row, column).fg;
    return VTERM_COLOR_IS_INDEXED(&colour) ? colour.indexed.idx : -1;
  }
  int cursor_row() const { return cursor().row + 1; }
  int cursor_column() const { return cursor().col + 1; }

  bool cursor_visible = true;
  bool cursor_blinks = false;
  int cursor_shape = VTERM_PROP_CURSORSHAPE_BLOCK;
  bool alternate_screen = false;
  int alternate_screen_entries = 0;
  std::string title;
  int bells = 0;

 private:
  VTermScreenCell cell_at(int row, int column) const {
    VTermScreenCell cell{};
    // Outside the grid libvterm fills nothing in, and the zeroed cell reads as a blank.
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return cell;
  }
  Rgb rgb(VTermColor colour) const {
    // The conversion works in place, which is why the colour is taken by value.
    vterm_screen_convert_color_to_rgb(screen_, &colour);
    return {colour.rgb.red, colour.rgb.green, colour.rgb.blue};
  }
  VTermPos cursor() const {
    VTermPos position{};
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_.get()), &position);
    return position;
  }

  static int on_settermprop(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<VTermView*>(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE:
        self->cursor_visible = value->boolean != 0;
        break;
      case VTERM_PROP_CURSORBLINK:
        self->cursor_blinks = value->boolean != 0;
        break;
      case VTERM_PROP_CURSORSHAPE:
        self->cursor_shape = value->number;
        break;
      case VTERM_PROP_ALTSCREEN:
        self->alternate_screen = value->boolean != 0;
        if (self->alternate_screen) ++self->alternate_screen_entries;
        break;
      case VTERM_PROP_TITLE:
        self->title = value->string != nullptr ? value->string : "";
        break;
      default:
        break;
    }
    // 1 tells libvterm that the setting was accepted; after 0 it would not apply it.
    return 1;
  }
  static int on_bell(void* user) {
    ++static_cast<VTermView*>(user)->bells;
    return 1;
  }

  std::unique_ptr<VTerm, void (*)(VTerm*)> vterm_;
  // Owned by the VTerm and freed with it.
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
};

// The index is a sum of 1 for blue, 2 for green, 4 for red and 8 for bright, which adds 85 to each
// channel: 12 is bright red, {255, 85, 85}. Colour 6 is the exception, brown with its green halved
// to 85.
inline constexpr Rgb PALETTE_RGB[16] = {
    {0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},   {170, 0, 0},   {170, 0, 170},
    {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},   {85, 255, 85}, {85, 255, 255},
    {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255},
};

}  // namespace kestuvan
