#!/bin/sh
# The output chooser of xdg-desktop-portal-wlr for the tests: no dialog. The outputs come
# on stdin, one per line; each call takes the next one in turn, so a program that opens one
# session per monitor gets every monitor. Every call is logged: a restored session asks
# nobody, so it leaves no line.
outputs=$(cat)
count=$(printf '%s\n' "$outputs" | grep -c .)
n=$(cat "$CHOOSER_STATE" 2>/dev/null || echo 0)
echo $((n + 1)) > "$CHOOSER_STATE"
echo "$(date +%s.%N) $(printf '%s' "$outputs" | tr '\n' ' ')" >> "$CHOOSER_LOG"
[ "$count" -gt 0 ] && printf '%s\n' "$outputs" | sed -n "$((n % count + 1))p"
