#!/usr/bin/env bash
# The wizard on a real X server, driven by the keyboard alone: Xvfb, the
# openbox window manager and keys sent through XTest (xdotool), as a person
# at the desk types them. Both scenarios go through every page to the
# finish page against the SQL Server test server and a private MariaDB; the
# dump is loaded and the database counted afterwards. Every waiting box
# (page 104's login, page 106's database list) must hand the keyboard back
# to the page: keys go wherever the X server's input focus is, so a window
# left without it ignores them and the test times out on that page.
#   x_keyboard.sh BUILD_DIR SOURCE_DIR
# Waits are bounded and wait on state (windows, the wizard's journal), not
# on fixed sleeps; the machine may be busy.
set -euo pipefail
BUILD="$(cd "$1" && pwd)"
ROOT="$(cd "$2" && pwd)"
TABWIZ="$BUILD/GUI2/tabwiz"
OUT="$BUILD/x_keyboard"
LIMIT="${X_KEYBOARD_TIMEOUT:-90}"   # seconds for one step

for tool in Xvfb openbox xdotool xprop; do
  command -v "$tool" >/dev/null || { echo "x_keyboard: $tool is missing (tools/setup.sh installs it)" >&2; exit 1; }
done
[ -x "$TABWIZ" ] || { echo "x_keyboard: $TABWIZ is missing" >&2; exit 1; }

rm -rf "$OUT"
mkdir -p "$OUT"
XVFB_PID="" WM_PID="" WIZ_PID=""
# shellcheck source=tools/demo_servers.sh
source "$ROOT/tools/demo_servers.sh"
# Ends a process this script started and waits for it (killed hard after
# 10 s): no X server, window manager or wizard is left behind.
end_process() {
  local pid="$1"
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  end_process "$WIZ_PID"
  end_process "$WM_PID"
  end_process "$XVFB_PID"
  stop_tds
  stop_private_mariadb
}
trap cleanup EXIT

fail() {
  echo "x_keyboard: FAILED: $*" >&2
  echo "x_keyboard: the wizard's window $WIN; active: $(xdotool getactivewindow getwindowname 2>&1 | tr '\n' ' ')" >&2
  echo "x_keyboard: the X input focus: $(xdotool getwindowfocus getwindowname 2>&1 | tr '\n' ' ')" >&2
  [ -f "$OUT/journal.txt" ] && { echo "--- last journal lines" >&2; tail -n 15 "$OUT/journal.txt" >&2; }
  exit 1
}

# Polls a command until it succeeds, at most LIMIT seconds.
wait_for() {
  local what="$1"
  shift
  local deadline=$((SECONDS + LIMIT))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$what (waited ${LIMIT}s)"
    sleep 0.2
  done
}

# ---- The X server and the window manager --------------------------------
exec 3>"$OUT/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$OUT/xvfb.log" 2>&1 &
XVFB_PID=$!
exec 3>&-
wait_for "Xvfb did not start" test -s "$OUT/display"
DISPLAY=":$(head -n 1 "$OUT/display")"
export DISPLAY
wait_for "Xvfb does not answer" xprop -root >/dev/null 2>&1
# The window manager: started again when it ends before it is ready (it
# may find the new display not yet open to it).
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wm_up() {
  wm_ready && return 0
  if [ -z "$WM_PID" ] || ! kill -0 "$WM_PID" 2>/dev/null; then
    [ -n "$WM_PID" ] && wait "$WM_PID" 2>/dev/null
    WM_STARTS=$((WM_STARTS + 1))
    [ "$WM_STARTS" -le 5 ] || fail "openbox ends at once: $(tail -n 3 "$OUT/openbox.log")"
    openbox >>"$OUT/openbox.log" 2>&1 &
    WM_PID=$!
  fi
  return 1
}
WM_STARTS=0
wait_for "openbox did not start" wm_up

# ---- The servers ------------------------------------------------------------
start_tds_northwind "$OUT" "$BUILD/tools/tds_test_server/tds_test_server" "$ROOT/tests/fixtures/instnwnd.sql"
start_private_mariadb "$OUT"
sql() { mariadb --no-defaults --socket="$SOCK" -u "$ADMIN" -N -B -e "$1"; }

# ---- Driving the wizard -------------------------------------------------------
JOURNAL="$OUT/journal.txt"
WIN=""
SIZE=""

journal_has() { [ -f "$JOURNAL" ] && [ "$(grep -c -F -- "$1" "$JOURNAL")" -ge "$2" ]; }
# Waits for the n-th journal line holding the text.
wait_line() { wait_for "no '$1' (#$2) in the wizard's journal" journal_has "$1" "$2"; }
active_is_wizard() {
  local active
  active="$(xdotool getactivewindow 2>/dev/null)" || return 1
  [ "$active" = "$WIN" ]
}
# The toolkit's own word, in the journal, that the wizard's window is the
# active one (the last activation change made it active).
wizard_activated() {
  # (journal lines end with CR LF)
  [ -f "$JOURNAL" ] && grep -F "wizard_shell: window" "$JOURNAL" | tail -n 1 | tr -d '\r' | grep -q ' activated$'
}
# Before keys: the window manager and the wizard agree that the wizard's
# window is active again (a waiting box has closed). A wizard that never
# gets the activation back fails here: its keyboard is dead.
# The window keeps the size it had on the welcome page on every page.
window_size() { xdotool getwindowgeometry "$WIN" 2>/dev/null | sed -n 's/^ *Geometry: *//p'; }
same_size() { [ "$(window_size)" = "$SIZE" ]; }
settle() {
  wait_for "the window manager does not show the wizard's window as active" active_is_wizard
  wait_for "the wizard's window did not become active again" wizard_activated
  local deadline=$((SECONDS + 3))
  until same_size; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the window's size changed from $SIZE to $(window_size)"
    sleep 0.2
  done
}
keys() { xdotool key --delay 40 "$@"; }
type_text() { xdotool type --delay 30 -- "$1"; }

# Starts the wizard over a settings file of its own (no passwords stored;
# the destination stored is not the one the test types: the typed one must
# arrive).
start_wizard() {
  local direct="$1" dest="$2"
  export TABULON_HKCU="$OUT/hkcu_$direct.reg"
  cat >"$TABULON_HKCU" <<REG
REGEDIT4

[HKEY_CURRENT_USER\\Software\\Quillmarch\\Tabulon]
"direct"=dword:0000000$direct
"sec_log"=dword:00000000
"mssqlh"="127.0.0.1,$TDS_PORT"
"mssqlu"="sa"
"host"="127.0.0.1"
"port"="$PORT"
"user"="demo"
"src"="Northwind"
"dest"="${dest}_typed_over"
REG
  rm -f "$JOURNAL"
  TABULON_TRACE="$JOURNAL" TABULON_TRACE_LEVEL=1 "$TABWIZ" >"$OUT/tabwiz_$direct.log" 2>&1 &
  WIZ_PID=$!
  WIN="$(timeout "$LIMIT" xdotool search --sync --onlyvisible --name '^Tabulon [0-9]+\.[0-9]+$' | head -n 1)" ||
    fail "the wizard's window did not appear"
  wait_for "the wizard's window did not become active" active_is_wizard
  wait_line "welcome_page::show" 1
  SIZE="$(window_size)"
  [ -n "$SIZE" ] || fail "the wizard's window has no size"
}

# Pages 104 (and 123 in the direct scenario) to the databases page.
connect_pages() {
  local direct="$1"
  if [ "$direct" = 1 ]; then keys alt+m; else keys alt+s; fi   # the scenario
  keys Return                                   # welcome: Next
  wait_line "mssql_settings_page::page_init" 1
  settle
  keys alt+p                                    # "&Password:"
  type_text "$TDS_TEST_PASSWORD"
  keys Return                                   # Next: the login behind the waiting box
  if [ "$direct" = 1 ]; then
    wait_line "sql_settings_page2<t_converter>::page_init" 1
    settle
    keys alt+s                                  # "User pa&ssword:"
    type_text "$PW"
    keys alt+n
  else
    wait_line "sql_dump_page<t_converter>::page_init" 1
    settle
    keys alt+n
  fi
  wait_line "sel_file_page::page_init" 1
  wait_line "run_waiting_box: closed" 2
  settle
}

# The databases page (Northwind chosen from the settings), the table page,
# the run, the finish page.
run_pages() {
  local dest_key="$1" dest="$2"
  keys "$dest_key" ctrl+a
  type_text "$dest"
  keys alt+n
  wait_line "sel_tables_page::page_init" 1
  settle
  keys alt+l alt+n                              # "Add a&ll >", Next: the run
  wait_line "gui_finish_page::page_init" 1
  settle
  keys Return                                   # Finish
  local deadline=$((SECONDS + LIMIT))
  while kill -0 "$WIZ_PID" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || fail "Finish did not end the wizard"
    sleep 0.2
  done
  # Finish: the property sheet's result, 1 (accepted).
  local status=0
  wait "$WIZ_PID" || status=$?
  WIZ_PID=""
  [ "$status" = 1 ] || fail "Finish ended the wizard with status $status"
}

# ---- The dump scenario ----------------------------------------------------------
DUMP="$OUT/northwind.sql"
start_wizard 0 "$DUMP"
connect_pages 0
run_pages alt+d "$DUMP"
[ -s "$DUMP" ] || fail "no dump at $DUMP"
sql "CREATE DATABASE x_dump"
mariadb --no-defaults --socket="$SOCK" -u "$ADMIN" x_dump <"$DUMP" || fail "the dump does not load"
[ "$(sql 'SELECT COUNT(*) FROM x_dump.Orders')" = 830 ] || fail "the dump's Orders are not 830 rows"
[ "$(sql 'SELECT COUNT(*) FROM x_dump.`Order Details`')" = 2155 ] || fail "the dump's Order Details are not 2155 rows"
echo "x_keyboard: the dump scenario by keyboard: done"

# ---- The direct scenario -----------------------------------------------------------
start_wizard 1 "x_direct"
connect_pages 1
run_pages alt+y "x_direct"
[ "$(sql 'SELECT COUNT(*) FROM x_direct.Orders')" = 830 ] || fail "x_direct.Orders is not 830 rows"
[ "$(sql 'SELECT COUNT(*) FROM x_direct.`Order Details`')" = 2155 ] || fail "x_direct's Order Details are not 2155 rows"
echo "x_keyboard: the direct scenario by keyboard: done"
