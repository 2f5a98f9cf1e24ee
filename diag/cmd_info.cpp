// quarix-diag info [--json] FILE...: what each file holds, one section (or
// one JSON object) per file, in the order given.
#include <cstdio>
#include <string>
#include <vector>

#include "diag/file_name.h"
#include "diag/options.h"
#include "diag/summary.h"
#include "diag/tool.h"

namespace diag::tool {
namespace {

constexpr int kNameWidth = 24;
enum InfoOption { kJsonOption };

void PrintText(const std::string &path, const std::optional<FileName> &name, const Summary &s) {
    std::printf("%s\n", Printable(path).c_str());
    auto row = [](const std::string &label, const std::string &value) {
        std::printf("  %-*s %s\n", kNameWidth, label.c_str(), value.c_str());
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
}

std::string FileJson(const std::string &path, const std::optional<FileName> &name, const Summary *s) {
    constexpr int kIndent = 2;
    const std::string pad(kIndent + 2, ' ');
    std::string text = "{\n" + pad + "\"file\": " + JsonString(path) + ",\n";
    text += pad + "\"failed\": " + (s == nullptr ? "true" : "false") + ",\n";
    text += pad + "\"name\": ";
    if (name) {
        text += "{\"channel\": " + std::to_string(name->channel) + ", \"start\": " + JsonString(name->start) +
                ", \"suffix\": " + std::to_string(name->suffix) + "}";
    } else {
        text += "null";
    }
    text += ",\n" + pad + "\"summary\": " + (s == nullptr ? "null" : SummaryJson(*s, kIndent + 2));
    return text + "\n" + std::string(kIndent, ' ') + "}";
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

    int status = kDone;
    std::vector<std::string> objects;
    bool printed = false;
    for (const std::string &path : paths) {
        SummaryBuilder builder;
        bool truncated = false;
        const int read = ForEachRecord(path, [&builder](const Record &r) { builder.Add(r); }, &truncated);
        const std::optional<FileName> name = ParseFileName(path);
        if (read != kDone) {
            status = kFailed;
            if (json) objects.push_back(FileJson(path, name, nullptr));
            continue;
        }
        if (truncated) builder.MarkTruncated();
        const Summary s = builder.Finish();
        if (json) {
            objects.push_back(FileJson(path, name, &s));
        } else {
            if (printed) std::printf("\n");
            PrintText(path, name, s);
            printed = true;
        }
    }
    if (json) {
        std::string text = "[";
        for (std::size_t k = 0; k < objects.size(); ++k) text += (k == 0 ? "\n  " : ",\n  ") + objects[k];
        text += objects.empty() ? "]\n" : "\n]\n";
        std::fputs(text.c_str(), stdout);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Error("info: could not write the standard output");
        return kFailed;
    }
    return status;
}

}  // namespace diag::tool
