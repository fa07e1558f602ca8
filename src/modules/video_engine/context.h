#pragma once
// What every operation of the generation client works in: the paths of its
// data folder, the build's release flag, the service's base address, the
// clock, the ffmpeg and ffprobe it runs and the transport it talks through.
//
// Each operation of the client has two faces: one that takes a GenContext
// (tests, the benchmark and the crash helper build their own, on a temporary
// folder, with owner mode allowed) and a one-line wrapper that uses the
// process-wide context, which start-up sets once and init_paths repoints.
//
// A context is a value: copies share nothing but the locks, which belong to
// the files (see file_lock), so two contexts on one folder never lose each
// other's records.

#include "modules/net/https.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace ovx {

// The client's files. Empty until init_paths has run.
struct GenPaths {
    QString dir;  // the data folder video_data
    QString queue;
    QString ledger;
    QString key;
    QString pricing;
    QString config;
    QString out;  // results folder of last resort
    QString credits;
    QString user_pricing;

    // The nine entries for the data folder `data_dir`.
    static GenPaths under(const QString& data_dir);
    bool empty() const { return dir.isEmpty(); }
    // The nine entries as (key, path), in this order: dir, queue, ledger, key,
    // pricing, config, out, credits, user_pricing. Empty when not set.
    std::vector<std::pair<QString, QString>> entries() const;

    // Joined from `dir` by their users: the account client's login file, the
    // cover pictures of results and the reduced copies of reference images.
    QString token_file() const;
    QString covers_dir() const;
    QString shrunk_dir() const;
    // The journal of submissions whose records are not in the queue yet
    // (submit_flights.h).
    QString submit_journal() const;
};

using GenTransport = std::function<net::HttpsResult(const net::HttpsRequest&)>;

struct GenContext {
    GenPaths paths;
    bool release = true;   // a release build: owner mode is impossible
    QString srv;           // the vendor service's base address ("SRV"); calls go to srv + "/api" + path
    QString ca_file;       // one certificate trusted besides the system store; empty: none
    QString home;          // the user's home folder (default results folder, "~" in owner_key_src)
    std::function<QDateTime()> now;   // local wall clock
    std::function<QString()> ffmpeg;  // the ffmpeg program, asked at the moment of use
    std::function<QString()> ffprobe; // the ffprobe program, likewise
    GenTransport transport;           // every exchange goes through it
    // The wait for a submission's answer; none: 120 s ("/submit"), 300 s
    // (upstream). Tests of an answer that comes too late shorten it.
    std::optional<double> submit_timeout_s;
    // The wait for a refund's answer; none: 30 s. Shortened likewise.
    std::optional<double> refund_timeout_s;
    // The largest result a download takes (a body without end stops here).
    qint64 max_result_bytes = qint64(2) << 30;

    // The process's values: the build's release flag, no service address yet,
    // $HOME, the system clock, FFMPEG(), FFPROBE() and the one HTTPS transport.
    static GenContext system();

    QDateTime local_now() const { return now ? now() : QDateTime::currentDateTime(); }
};

// The process-wide context (GenContext::system() until set).
std::shared_ptr<const GenContext> gen_context();
// Replaces the process-wide context: start-up sets the service address and its
// certificate file here; tests of the page point it at a temporary folder.
void set_gen_context(GenContext ctx);

// The one mutex of a file of the client, by role ("queue", "credits", "ledger",
// "pass", "plan", "journal") and path: every writer of that file in this process takes it.
std::mutex& file_lock(const char* role, const QString& path);

}  // namespace ovx
