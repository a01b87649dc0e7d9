#!/usr/bin/env bash
# screenshots.sh [DIR]: pictures for a person to look at, into DIR (default
# build/pictures): the page's views in headless Chromium (light and dark,
# English and Vietnamese, narrow windows), and the real program's settings
# panels and its overlay window over another program under a compositor.
# They come from the page tests and two WebDriver tests run with
# PLUMORA_PICTURES=DIR; the tests check what they show, the pictures are not
# compared with anything.
# Needs a build of build/test (cmake --workflow --preset main).
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$(realpath -m "${1:-$top/build/pictures}")
mkdir -p "$dir"
export PLUMORA_PICTURES=$dir
status=0
(cd "$top/tests/page" && node --test) >"$dir/page-tests.log" 2>&1 || { echo "the page tests failed: $dir/page-tests.log"; status=1; }
ctest --test-dir "$top/build/test" -R '^gtk_webdriver_(playback|settings)_test$' --output-on-failure || status=1
echo "pictures: $dir"
ls "$dir"
exit $status
