#pragma once
// Shared pieces of the encoder tests: a clean encoder state per test, a
// resource home holding stand-in ffmpeg / nvidia-smi scripts that answer by
// their arguments, and a way to call from a thread other than the UI thread.

#include "config/abort.h"
#include "config/encoder.h"
#include "config/encoder_background.h"
#include "config/tools.h"
#include "support/temp_dirs.h"
#include "support/tool_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <future>
#include <optional>

namespace ovx::test {

// Runs f on a thread of its own (the test body runs on the UI thread, where
// the selection never waits for a detection).
template <class F>
auto off_ui(F f)
{
    return std::async(std::launch::async, std::move(f)).get();
}

inline void reset_encoder_state()
{
    detail::wait_encoder_background(30000);
    detail::_reset_encoder_background_for_tests();
    _set_detect_run_for_tests({});
    _set_detect_timeouts_for_tests({});
    _reset_encoder_choice_for_tests();
    _reset_fail_state_for_tests();
    _reset_status_for_tests();
    _reset_gpu_info_for_tests();
    _reset_nvenc_opts_for_tests();
    clear_abort();
}

// Every encoder test starts from a fresh process's state in a program folder
// of its own.
class EncoderTest : public ::testing::Test {
protected:
    void SetUp() override { reset_encoder_state(); }
    void TearDown() override { reset_encoder_state(); }
    ScopedBaseDir base_;
};

inline void write_text(const QString& path, const QString& text, bool exec = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text.toUtf8());
    f.close();
    if (exec)
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup);
}

inline QString read_text(const QString& path)
{
    return QString::fromUtf8(read_all(path));
}

// Stand-in ffmpeg. "-encoders" prints encoders.txt (after sleeping
// listing_sleep seconds when that file exists). A test-source run ("-y" "-f"
// "lavfi" …) follows the rule file "source"; a test encode follows
// "rule_<encoder>_<options joined by _>" ("bare" without options). A rule's
// first line is "ok" (write a file, exit 0), "empty" (empty file, exit 0),
// "fail <rc>" (rest of the rule to stderr, exit rc) or "sleep <s>"; a test
// encode without a rule fails with rc 1 and an error line. Every call is
// logged to calls.log, one line per call, arguments separated by \x1f.
inline const char* kStubFfmpeg = R"SH(#!/bin/sh
d=$(dirname "$0")
{ for a in "$@"; do printf '%s\037' "$a"; done; printf '\n'; } >> "$d/calls.log"
if [ "$1" = "-encoders" ]; then
  if [ -f "$d/listing_sleep" ]; then sleep "$(cat "$d/listing_sleep")"; fi
  if [ -f "$d/encoders.txt" ]; then cat "$d/encoders.txt"; fi
  exit 0
fi
out=""; enc=""; key=""; state=0; prev=""
for a in "$@"; do
  out=$a
  if [ $state = 1 ]; then
    if [ "$a" = "-c:a" ]; then state=2; else key="$key${key:+_}$a"; fi
  fi
  if [ $state = 0 ] && [ "$prev" = "-c:v" ]; then enc=$a; state=1; fi
  prev=$a
done
if [ "$2" = "-f" ]; then rule="$d/source"; else rule="$d/rule_${enc}_${key:-bare}"; fi
if [ ! -f "$rule" ]; then
  if [ "$2" = "-f" ]; then printf 'src' > "$out"; exit 0; fi
  echo "[$enc @ 0x55] No capable devices found" >&2
  exit 1
fi
read -r mode arg < "$rule"
case "$mode" in
  ok) printf 'encoded' > "$out"; exit 0 ;;
  empty) : > "$out"; exit 0 ;;
  sleep) exec sleep "$arg" ;;
  *) tail -n +2 "$rule" >&2; exit "${arg:-1}" ;;
esac
)SH";

// Stand-in nvidia-smi: logs its call to smi_calls.log, prints smi_out.txt and
// exits with the code in smi_rc (0 without that file).
inline const char* kStubSmi = R"SH(#!/bin/sh
d=$(dirname "$0")
printf '%s\n' "$*" >> "$d/smi_calls.log"
if [ -f "$d/smi_out.txt" ]; then cat "$d/smi_out.txt"; fi
rc=0
if [ -f "$d/smi_rc" ]; then rc=$(cat "$d/smi_rc"); fi
exit "$rc"
)SH";

class StubFfmpeg {
public:
    StubFfmpeg() { write_text(path(), QString::fromUtf8(kStubFfmpeg), true); }
    QString dir() const { return home_.tools_dir(); }
    QString path() const { return dir() + QStringLiteral("/ffmpeg"); }
    void listing(const QString& text) const { write_text(dir() + "/encoders.txt", text); }
    void listing_sleep(double s) const { write_text(dir() + "/listing_sleep", QString::number(s)); }
    void source(const QString& rule) const { write_text(dir() + "/source", rule); }
    // key: the options joined by "_" ("-preset_p1_-bf_0"), or "bare".
    void rule(const QString& enc, const QString& key, const QString& rule) const
    {
        write_text(dir() + QStringLiteral("/rule_%1_%2").arg(enc, key), rule);
    }
    // Every call's arguments, in call order.
    QList<QStringList> calls() const
    {
        QList<QStringList> out;
        for (const QString& ln : read_text(dir() + "/calls.log").split('\n', Qt::SkipEmptyParts)) {
            QStringList a = ln.split(QChar(0x1f));
            a.removeLast();  // the separator ends every argument
            out << a;
        }
        return out;
    }
    const ToolHome& home() const { return home_; }

private:
    ToolHome home_;
};

inline QStringList lines_of(const QString& path)
{
    QStringList l = read_text(path).split('\n');
    if (!l.isEmpty() && l.last().isEmpty())
        l.removeLast();
    return l;
}

}  // namespace ovx::test
