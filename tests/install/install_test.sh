#!/bin/bash
# install_test.sh BUILD_DIR SOURCE_DIR CXX GENERATOR
#
# Installs the build into a scratch prefix and checks the installed tree: its layout, the
# SONAME, RUNPATHs that point into the prefix only, no Qt in the library. Then it builds the
# consumer in consumer/ outside the tree twice, with find_package(kvmail) and with
# `pkg-config --cflags --libs kvmail`, and each build sends a message to aiosmtpd on 127.0.0.1
# through the installed Winsock module, with neither LD_LIBRARY_PATH nor KV_MODULE_DIR set;
# a program with its own global Sleep and Trim, built both ways, calls its own while the
# library keeps its own; a program on kvmail::gui starts Qt offscreen, and the installed desktop
# entry passes desktop-file-validate.
# Last, the bad cases: an install prefix that cannot be written and a removed run-time module.
set -euo pipefail
build=$1 source=$2 cxx=$3 generator=$4
python=${KV_PYTHON:-/usr/bin/python3}  # Debian's, which sees the apt-installed aiosmtpd
here=$source/tests/install
unset LD_LIBRARY_PATH KV_MODULE_DIR

work=$(mktemp -d "${TMPDIR:-/tmp}/kvmail-install.XXXXXX")
server=
cleanup() {
  if [[ -n $server ]]; then
    exec 3>&-
    wait "$server" || true
  fi
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
  cat "$work/install.log"
  fail "cmake --install into $prefix"
}

# The layout.
for file in bin/kvmail lib/libkvmail.so lib/libkvmail.so.1 lib/kvmail/kv_wsock32.so \
  lib/kvmail/libkv_wsock32_threads.so include/kvmail/mail/client/kvsmtp.h \
  include/kvmail/classlib/streams.h lib/cmake/kvmail/kvmailConfig.cmake \
  lib/cmake/kvmail/kvmailConfigVersion.cmake lib/pkgconfig/kvmail.pc share/man/man1/kvmail.1 \
  share/man/man1/kvmail-encode.1 share/man/man1/kvmail-decode.1 share/man/man1/kvmail-send.1; do
  [[ -e $prefix/$file ]] || fail "$file is not installed"
done
[[ ! -e $prefix/lib/kvmail/lacking ]] || fail "the test-only provider is installed"
soname=$(readelf -d "$prefix/lib/libkvmail.so.1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ $soname == libkvmail.so.1 ]] || fail "SONAME is '$soname', not libkvmail.so.1"
runpath() { readelf -d "$1" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p'; }
[[ $(runpath "$prefix/bin/kvmail") == "\$ORIGIN/../lib" ]] ||
  fail "kvmail's RUNPATH is '$(runpath "$prefix/bin/kvmail")'"
[[ -z $(runpath "$prefix/lib/libkvmail.so.1") ]] || fail "libkvmail has a RUNPATH"
[[ $(runpath "$prefix/lib/kvmail/kv_wsock32.so") == "\$ORIGIN" ]] ||
  fail "the provider's RUNPATH is '$(runpath "$prefix/lib/kvmail/kv_wsock32.so")'"
if readelf -d "$prefix/lib/libkvmail.so.1" | grep -q 'NEEDED.*libQt'; then
  fail "libkvmail needs Qt"
fi
# The stand-ins are exported only inside their namespaces: none is a global function (mangled
# _Z<length><name>) or a global variable (its plain name) that a program's own could meet.
exported=$(nm -D --defined-only --format=posix "$prefix/lib/libkvmail.so.1" | cut -d' ' -f1)
for name in Sleep Trim TrimLeft IntToStr StrToInt SameText Pos LoadLibraryA GetProcAddress \
  FreeLibrary SetErrorMode GetTempPathA GetTempFileNameA MessageBoxA FindWindowA SendMessageA \
  SendMessage PostMessage LoadStringA RegisterWindowMessageA DefWindowProcA AllocateHWnd \
  RegisterClass Application; do
  if grep -qE "^(_Z${#name}${name}[^0-9]|${name}\$)" <<<"$exported"; then
    fail "libkvmail exports $name in the global namespace"
  fi
done
# The manual pages render without a warning.
if command -v groff >/dev/null; then
  for page in "$prefix"/share/man/man1/*.1; do
    warnings=$(groff -man -ww -z "$page" 2>&1)
    [[ -z $warnings ]] || fail "$page: $warnings"
  done
fi
# No installed header includes one of ours without the kvmail/ directory.
if grep -rEn '#include "(classlib|os|common|util|codecs|mail|mime|net|ui|winsock)/' \
  "$prefix/include/kvmail"; then
  fail "an installed header includes a header outside include/kvmail/"
fi

# The consumer, built twice outside the tree.
if ! {
  cmake -S "$here/consumer" -B "$work/cmake-consumer" -G "$generator" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" &&
    cmake --build "$work/cmake-consumer"
} >"$work/consumer.log" 2>&1; then
  cat "$work/consumer.log"
  fail "the find_package(kvmail) consumer does not build"
fi
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
for name in consumer own_names_consumer; do
  # shellcheck disable=SC2046  # the flags are words
  "$cxx" -std=c++20 -o "$work/pc-$name" "$here/consumer/$name.cpp" \
    $(pkg-config --cflags --libs kvmail) -Wl,-rpath,"$(pkg-config --variable=libdir kvmail)" ||
    fail "the pkg-config $name does not build"
done
for program in "$work/cmake-consumer/consumer" "$work/pc-consumer"; do
  if readelf -d "$program" | grep -q 'NEEDED.*libQt'; then fail "$program links Qt"; fi
done
# With the Qt backend built, the package has kvmail::gui: a program on it starts Qt.
if [[ -e $build/bin/feedback ]]; then
  for file in bin/feedback lib/libkvmail-gui.a share/man/man1/feedback.1 \
    share/applications/kvmail-feedback.desktop share/icons/hicolor/scalable/apps/kvmail-feedback.svg; do
    [[ -e $prefix/$file ]] || fail "$file is not installed"
  done
  # The desktop entry as the desktops' menus read it: the validator has nothing to say about
  # it, not even a hint (hints alone leave its exit status 0).
  if command -v desktop-file-validate >/dev/null; then
    entry=$prefix/share/applications/kvmail-feedback.desktop
    report=$(desktop-file-validate "$entry" 2>&1) || fail "$entry: $report"
    [[ -z $report ]] || fail "$entry: $report"
  fi
  [[ -x $work/cmake-consumer/gui_consumer ]] || fail "kvmail::gui gave no gui_consumer"
  # In a sanitized build: fontconfig keeps memory for the life of the process once Qt asked it
  # for fonts, never freed by the library itself and not ours.
  echo "leak:libfontconfig.so" >"$work/lsan.supp"
  QT_QPA_PLATFORM=offscreen LSAN_OPTIONS="suppressions=$work/lsan.supp:print_suppressions=0" \
    "$work/cmake-consumer/gui_consumer" ||
    fail "the kvmail::gui consumer does not start Qt"
fi

# aiosmtpd on 127.0.0.1; it ends when its standard input (fd 3 here) closes.
mkdir "$work/mail"
mkfifo "$work/server.in"
"$python" "$source/tests/client/smtp_server.py" "$work/mail" <"$work/server.in" >"$work/server.out" &
server=$!
exec 3>"$work/server.in"
for _ in $(seq 100); do
  grep -q '^PORT ' "$work/server.out" && break
  sleep 0.1
done
port=$(sed -n 's/^PORT //p' "$work/server.out")
[[ -n $port ]] || fail "aiosmtpd did not start"

# A program with its own global Sleep and Trim calls its own, and the library keeps its own.
for program in "$work/cmake-consumer/own_names_consumer" "$work/pc-own_names_consumer"; do
  "$program" || fail "$program: the program's or the library's Sleep and Trim are not their own"
done

count=0
for program in "$work/cmake-consumer/consumer" "$work/pc-consumer"; do
  subject="Installed consumer $((count + 1))"
  "$program" "127.0.0.1:$port" "$subject" || fail "$program did not send"
  count=$((count + 1))
  grep -q "^Subject: $subject" "$work/mail/$count.eml" || fail "message $count did not arrive whole"
  grep -q 'lead@example.com' "$work/mail/$count.json" || fail "message $count has the wrong recipient"
done

# Bad input: a prefix that cannot be written fails naming it, and installs nothing.
if cmake --install "$build" --prefix /proc/kvmail-install-test >"$work/bad.log" 2>&1; then
  fail "installing into /proc succeeded"
fi
grep -q '/proc/kvmail-install-test' "$work/bad.log" || {
  cat "$work/bad.log"
  fail "the error does not name the prefix"
}
if [[ $(id -u) != 0 ]]; then  # root may write anywhere
  mkdir "$work/readonly"
  chmod a-w "$work/readonly"
  if cmake --install "$build" --prefix "$work/readonly" >"$work/bad.log" 2>&1; then
    fail "installing into a read-only prefix succeeded"
  fi
  grep -q "$work/readonly" "$work/bad.log" || fail "the error does not name the read-only prefix"
  [[ -z $(ls -A "$work/readonly") ]] || fail "a read-only prefix was half-installed"
fi

# Bad input: with the run-time module gone, the send fails with Winsock's own error.
rm "$prefix/lib/kvmail/kv_wsock32.so"
if "$work/pc-consumer" "127.0.0.1:$port" "No module" >"$work/missing.log" 2>&1; then
  fail "the consumer sent without its module"
fi
grep -q 'Winsock not found' "$work/missing.log" || {
  cat "$work/missing.log"
  fail "a missing module is not reported as 'Winsock not found'"
}
echo "installed into $prefix and sent $count messages from out-of-tree consumers"
