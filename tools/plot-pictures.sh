#!/usr/bin/env bash
# Draws the README's two plot pictures with kestuvan-plot:
# - docs/kestuvan-plot-example.png: a real run of the program, by the README's own commands (the
#   sh block just before that picture), about 25 s with the simulated rotor;
# - docs/kestuvan-plot-two-days.png: two days at a refresh a second, too long to wait for, so
#   from a log made up here with the columns of that run's log: a rotor whose speed wanders
#   slowly, a few reversals and a restart, the readings in steps of one pulse per interval.
# Usage: tools/plot-pictures.sh [BUILD_DIR]   (kestuvan and kestuvan-plot in it; build/release
# by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/release}" && pwd)
for program in kestuvan kestuvan-plot; do
  [ -x "$build/$program" ] || { echo "plot-pictures: no $program in $build (build it first)" >&2; exit 1; }
done
command -v gnuplot >/dev/null || { echo "plot-pictures: gnuplot is missing (gnuplot-nox)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

commands=$(awk '
  /^```sh$/ { block = ""; inside = 1; next }
  inside && /^```$/ { inside = 0; last = block; next }
  inside { block = block $0 "\n"; next }
  /\(docs\/kestuvan-plot-example\.png\)/ { printf "%s", last; exit }' README.md)
[ -n "$commands" ] || { echo "plot-pictures: README.md has no sh block before the example picture" >&2; exit 1; }
(cd "$work" && PATH="$build:$PATH" sh -eu -c "$commands")
cp "$work/run.png" docs/kestuvan-plot-example.png

# Two days from 2026-12-21 09:00, a restart after 27 h; speeds in turns per minute of the
# refresh interval, as the screen computes them: pulses / divisions x 2982955 / 49152.
awk -v header="$(head -n 1 "$work/run.csv" | tr -d '\r')" '
  function cell(name, value) { row[at[name]] = value }
  function emit(kind,    i, line, day, second) {
    second = 9 * 3600 + int(t)
    day = 21 + int(second / 86400)
    second %= 86400
    cell("time", sprintf("2026-12-%02dT%02d:%02d:%02d.%03d+01:00", day, int(second / 3600),
      int(second / 60) % 60, second % 60, int((t - int(t)) * 1000)))
    cell("kind", kind)
    line = ""
    for (i = 1; i <= columns; ++i) line = line (i > 1 ? "," : "") row[i]
    printf "%s\r\n", line
    delete row
  }
  function start() {
    run_start = t; direction = 0; max[0] = max[1] = 0; changes[0] = changes[1] = 0
    cell("seconds", "0.000000"); cell("divisions", 12)
    emit("start")
  }
  function figures(speed) {
    cell("seconds", sprintf("%.6f", t - run_start)); cell("divisions", 12)
    cell("direction", direction ? "counterclockwise" : "clockwise")
    cell("speed", sprintf("%.8g", speed))
    cell("changes_clockwise", changes[0]); cell("changes_counterclockwise", changes[1])
    cell("changes_total", changes[0] + changes[1])
    cell("max_speed_clockwise", sprintf("%.8g", max[0]))
    cell("max_speed_counterclockwise", sprintf("%.8g", max[1]))
  }
  BEGIN {
    printf "%s\r\n", header
    columns = split(header, names, ",")
    for (i = 1; i <= columns; ++i) at[names[i]] = i
    pi = atan2(0, -1); period = 18 * 65536 / 1193182; factor = 2982955 / 49152
    # The hours of the reversals, and of the restart.
    split("4.6 10.9 19.6 31.3 40.1", reversal_hours, " "); restart_hour = 27
    next_reversal = 1
    start()
    for (n = 1; (t = n * period) < 48 * 3600; ++n) {
      if (t >= restart_hour * 3600 && run_start == 0) { start(); continue }
      if (next_reversal in reversal_hours && t >= reversal_hours[next_reversal] * 3600) {
        ++next_reversal; direction = 1 - direction; ++changes[direction]
        figures(0); emit("change"); continue
      }
      precise = 26 + 9 * sin(2 * pi * t / 61000) + 2.5 * sin(2 * pi * t / 2900) + \
        1.2 * sin(2 * pi * t / 1100 + 1)
      # The pulses of the interval: the whole ones of what the rotor has turned so far.
      turned += precise / 60 * 12 * period
      pulses = int(turned) - counted; counted += pulses
      speed = pulses / 12 * factor
      if (speed > max[direction]) max[direction] = speed
      figures(speed)
      cell("precise_speed", sprintf("%.4f", precise))
      emit("periodic")
    }
  }' >"$work/rotor1.csv"
"$build/kestuvan-plot" "$work/rotor1.csv" docs/kestuvan-plot-two-days.png
