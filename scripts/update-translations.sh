#!/bin/sh
# Brings the translation sources up to date with the texts in the code: lupdate (Debian
# qttools5-dev-tools) scans each folder into the .ts files that folder's CMakeLists compiles.
# New texts come in unfinished: translate them in the .ts file; the build's lrelease then
# compiles them. The Japanese files are not updated: they hold no translations to keep current.
set -e
cd "$(dirname "$0")/.."
update() {
    folder=$1
    shift
    lupdate -silent -locations none "$folder" -ts "$@"
}
update app app/resources/quellmark_en.ts app/resources/quellmark_zh.ts
update core core/resources/core_zh.ts
update plugins/almanac plugins/almanac/almanac_zh.ts
update plugins/plumbline plugins/plumbline/plumbline_zh.ts
