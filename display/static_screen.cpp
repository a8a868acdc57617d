/*
 * Sets the display mode, clears the grid and then writes each group of fixed texts in its own
 * colour through the screen functions. The tables hold positions counted from 1, and
 * draw_static_screen checks the periodic event between groups, not inside them.
 */
#include "display/static_screen.h"

#include <array>
#include <string_view>

#include "console/console.h"

namespace kestuvan {
namespace {

struct FixedText {
  int row;
  int column;
  std::string_view text;
};

// Indexes into PALETTE: green, cyan and magenta.
constexpr int TITLE_COLOUR = 2;
constexpr int LABEL_COLOUR = 3;
constexpr int COMMAND_COLOUR = 5;

constexpr std::array<FixedText, 3> TITLES = {{
    {3, 10, "PROGRAMMA PER LA VALUTAZIONE DELL'ANDAMENTO DELL'ENERGIA ORGONICA"},
    {4, 13, "MEDIANTE CONTEGGIO DELLE ROTAZIONI EFFETTUATE DAL KESTUVAN"},
    {5, 28, "Vandrosceli -- Ver. 1.01"},
}};

// Code page 437: 0x85 is "à", 0xF8 is "°".
constexpr std::array<FixedText, 9> LABELS = {{
    {9, 10, "Senso di rotazione attuale"},
    {11, 10, "Velocit\x85 attuale in giri al minuto"},
    {13, 10, "N\xF8 cambi direzione in senso orario totali"},
    {15, 10, "N\xF8 cambi direzione in senso antiorario totali"},
    {17, 10, "N\xF8 di cambi direzione totali"},
    {19, 10, "N\xF8 di giri in senso orario totali"},
    {21, 10, "N\xF8 di giri in senso antiorario totali"},
    {23, 10, "Velocit\x85 max in senso orario (g/minuto)"},
    {25, 10, "Velocit\x85 max in senso antiorario (g/minuto)"},
}};

// Row 28 is the lowest that write_text_line can end without scrolling the titles and labels up.
constexpr FixedText COMMAND_LINE = {28, 5, "CHIUDI = f   RIPARTI = r"};

template <std::size_t N>
void write_fixed_texts(Console& console, const std::array<FixedText, N>& texts) {
  for (const FixedText& fixed : texts) {
    // Each text must fit between its column and column 80, or write_text_line moves it to the next
    // row.
    move_cursor(console, fixed.row, fixed.column);
    write_text_line(console, fixed.text);
  }
}

}  // namespace

void draw_static_screen(Console& console) {
  PeriodicEvent& event = console.event;
  set_display_mode(console);
  check_periodic_event(event);
  // On a second call set_display_mode returns early, so this is what removes the old picture.
  clear_screen(console);
  check_periodic_event(event);
  set_colour(console, TITLE_COLOUR);
  write_fixed_texts(console, TITLES);
  check_periodic_event(event);
  set_colour(console, LABEL_COLOUR);
  write_fixed_texts(console, LABELS);
  check_periodic_event(event);
  move_cursor(console, COMMAND_LINE.row, COMMAND_LINE.column);
  set_colour(console, COMMAND_COLOUR);
  write_text_line(console, COMMAND_LINE.text);
}

}  // namespace kestuvan
