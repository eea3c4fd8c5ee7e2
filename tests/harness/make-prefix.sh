#!/usr/bin/env bash
# Makes the template Wine prefix of a build tree once: a fresh 64-bit prefix with
# the null graphics driver, Wine's fonts in C:\windows\Fonts and a CJK font for
# the skin's face, and user folders of its own.
# Tests copy it; nothing else ever runs in it.
# usage: make-prefix.sh TEMPLATE_DIR
set -euo pipefail
tpl=$1
# Raised whenever the template's making changes, so that older templates are made anew.
version=2
[ "$(cat "$tpl/.ketra-ready" 2>/dev/null)" = "$version" ] && exit 0
rm -rf "$tpl" "$tpl.tmp"
mkdir -p "$(dirname "$tpl")"
export WINEPREFIX="$tpl.tmp" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINESERVER=/usr/lib/wine/wineserver64
wine=/usr/lib/wine/wine64
unset DISPLAY
"$wine" wineboot -i >/dev/null 2>&1
"$WINESERVER" -w
reg() { "$wine" reg "$@" >/dev/null 2>&1; }
reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f
# No crash dialogs and no debugger prompts from a test's process.
reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d 0 /f
# The skin's face maps to the CJK font installed by setup.
reg add 'HKCU\Software\Wine\Fonts\Replacements' /v '微软雅黑' /t REG_SZ /d 'WenQuanYi Micro Hei' /f
reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Microsoft YaHei' /t REG_SZ /d 'WenQuanYi Micro Hei' /f
"$WINESERVER" -k || true
"$WINESERVER" -w || true
# Wine links Desktop, Documents and the like to the host's home, which every
# copy would then share: one test's shortcuts would appear on, or vanish from,
# another's desktop. Real folders keep each copy to itself.
for d in "$WINEPREFIX"/drive_c/users/*/*; do
  if [ -L "$d" ]; then
    rm "$d"
    mkdir "$d"
  fi
done
fonts="$WINEPREFIX/drive_c/windows/Fonts"
mkdir -p "$fonts"
cp -n /usr/share/wine/fonts/* "$fonts/" 2>/dev/null || true
for f in /usr/share/fonts/truetype/wqy/wqy-microhei.ttc; do [ -f "$f" ] && cp -n "$f" "$fonts/"; done
echo "$version" > "$WINEPREFIX/.ketra-ready"
mv "$WINEPREFIX" "$tpl"
