// quarix-diag info [--json] FILE...: what each file holds, one section (or
// one JSON object) per file, in the order given.  Several files are read at
// once, one per processor the process may run on; each is printed as soon
// as those before it are.
#include <sched.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "diag/file_name.h"
#include "diag/json.h"
#include "diag/options.h"
#include "diag/summary.h"
#include "diag/tool.h"

namespace diag::tool {
namespace {

constexpr std::size_t kNameWidth = 24;
enum InfoOption { kJsonOption };

std::string Text(const std::string &path, const std::optional<FileName> &name, const Summary &s) {
    std::string text = Printable(path) + "\n";
    auto row = [&text](const std::string &label, const std::string &value) {
        text += "  " + label + std::string(label.size() < kNameWidth ? kNameWidth - label.size() : 0, ' ') + " " +
                value + "\n";
    };
    if (name) {
        row("channel", std::to_string(name->channel));
        row("started", name->start + (name->suffix > 0 ? " (file " + std::to_string(name->suffix + 1) +
                                                             " of that second)"
                                                       : ""));
    } else {
        row("name", "not a daemon's diagnostic file name");
    }
    for (const auto &[label, value] : SummaryRows(s)) row(label, value);
    return text;
}

}  // namespace

const CommandSpec kInfoSpec = {
    "info", "info [--json] FILE...",
    "what each file holds: settings, gaps, the filter's life, tones, echo reduction", -1,
    {{"json", '\0', nullptr, "the same as one JSON array, an object per file"}}};

int Info(int argc, char **argv) {
    CommandLine line;
    if (const std::optional<int> status = ReadCommandLine(kInfoSpec, argc, argv, line)) return *status;
    const bool json = line.Given(kJsonOption);
    const std::vector<std::string> &paths = line.files;

    // One file: its text or JSON object, and whether it was read.
    struct Done {
        std::string text;
        bool read = false;
    };
    auto look = [json](const std::string &path) {
        SummaryBuilder builder;
        bool truncated = false;
        const int read = ForEachRecord(path, [&builder](const Record &r) { builder.Add(r); }, &truncated);
        const std::optional<FileName> name = ParseFileName(path);
        Done d;
        if (read != kDone) {
            if (json) d.text = FileJson(path, name, nullptr, 2);
            return d;
        }
        if (truncated) builder.MarkTruncated();
        const Summary s = builder.Finish();
        d.text = json ? FileJson(path, name, &s, 2) : Text(path, name, s);
        d.read = true;
        return d;
    };

    // Files are taken in order; at most a few per worker wait to be printed,
    // so memory stays with the workers, not with the number of files.
    cpu_set_t cpus;
    const int processors = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    const std::size_t workers = std::min<std::size_t>(paths.size(), static_cast<std::size_t>(std::max(processors, 1)));
    const std::size_t window = 2 * workers;
    std::vector<std::optional<Done>> results(paths.size());
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0, printedUpTo = 0;
    // Takes the next file and looks at it outside the lock; called with the
    // lock held, returns with it held.
    auto lookAtNext = [&](std::unique_lock<std::mutex> &lock) {
        const std::size_t k = next++;
        lock.unlock();
        Done d = look(paths[k]);
        lock.lock();
        results[k] = std::move(d);
        changed.notify_all();
    };
    auto work = [&]() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return next >= paths.size() || next < printedUpTo + window; });
            if (next >= paths.size()) return;
            lookAtNext(lock);
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(work);

    int status = kDone;
    bool printedAny = false;
    if (json) std::fputs("[", stdout);
    std::unique_lock<std::mutex> lock(mutex);
    while (printedUpTo < paths.size()) {
        if (!results[printedUpTo]) {
            if (next < paths.size() && next < printedUpTo + window) {
                // The printing thread works too: the file it waits for first.
                lookAtNext(lock);
            } else {
                changed.wait(lock, [&] { return results[printedUpTo].has_value(); });
            }
            continue;
        }
        Done d = std::move(*results[printedUpTo]);
        results[printedUpTo].reset();
        ++printedUpTo;
        changed.notify_all();
        lock.unlock();
        if (!d.read) status = kFailed;
        if (json) {
            if (!d.text.empty()) {
                std::fputs(printedAny ? ",\n  " : "\n  ", stdout);
                std::fputs(d.text.c_str(), stdout);
                printedAny = true;
            }
        } else if (d.read) {
            if (printedAny) std::fputs("\n", stdout);
            std::fputs(d.text.c_str(), stdout);
            printedAny = true;
        }
        lock.lock();
    }
    lock.unlock();
    for (std::thread &t : threads) t.join();
    if (json) std::fputs(printedAny ? "\n]\n" : "]\n", stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Error("info: could not write the standard output");
        return kFailed;
    }
    return status;
}

}  // namespace diag::tool
