# scripts/junit-counts.awk JUNIT.xml...: what the JUnit files CTest wrote (--output-junit) tell,
# as lines "tests N", "failed NAME[: WHY]" and "skipped NAME: WHY". A test that skipped itself says
# why in its last line of output, or in the line after GoogleTest's "…: Skipped"; one that was not
# run for another reason (a fixture that failed, a file it requires that is missing) failed.
function attr(line, name) {
  if (match(line, " " name "=\"[^\"]*\"")) return substr(line, RSTART + length(name) + 3, RLENGTH - length(name) - 4)
  return ""
}
function text(s) {
  gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s)
  gsub(/&amp;/, "\\&", s); sub(/^[ \t]+/, "", s); sub(/[ \t\r]+$/, "", s); return s
}
function seen(s) {
  s = text(s)
  if (s == "") return
  if (said == "skipped") { reason = s; said = "" }
  if (s ~ /: Skipped$/) said = "skipped"
  last = s
}
/<testcase / { name = text(attr($0, "name")); state = attr($0, "status"); why = ""; reason = ""; last = ""; said = ""; n++ }
/<skipped / { why = text(attr($0, "message")) }
/<failure / { why = "" }
/<system-out>/ { out = 1; sub(/.*<system-out>/, "") }
out { line = $0; if (sub(/<\/system-out>.*/, "", line)) out = 0; seen(line) }
/<\/testcase>/ {
  if (reason == "") reason = last
  if (state == "fail") print "failed " name
  else if (state == "disabled") print "skipped " name ": disabled where the test is added"
  else if (state == "notrun" && why ~ /^SKIP_/) print "skipped " name ": " (reason != "" ? reason : why)
  else if (state == "notrun") print "failed " name ": not run: " why
}
END { print "tests " n + 0 }
