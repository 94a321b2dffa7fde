// The reload of a small plug-in under appcore watch, end to end: from the
// moment its file was last written to the moment the new version serves,
// the trial in a child included. The figures are the watch's own (serve_ms,
// trial_ms, swap_ms of each reloaded record) beside this program's clock
// from its write to the record.
//   watch_bench [ROUNDS]   (20 unless given)
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../tests/tool/LiveProcess.h"
#include "host/FileSystem.h"
#include "host/Process.h"
#include "platform/DynamicLibrary.h"

using nlohmann::json;
using platform::FromUtf8;
using platform::ToUtf8;
using platform::WString;
using Clock = std::chrono::steady_clock;

namespace {

// Natively, and for Windows (under Wine).
#if defined(_WIN32)
const double kTargetMs = 2000;
#else
const double kTargetMs = 1000;
#endif
// Each round begins once the watch is idle again (it refreshes its graph of
// the plug-ins after a reload); no step is expected to come near this.
const int kPauseMs = 1500;
const int kGiveUpMs = 60000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The records written so far from line *from on; *from moves past them.
std::vector<json> NewRecords(const appcore::test::LiveProcess& watch, size_t* from) {
    std::vector<json> records;
    const std::string out = watch.Out();
    size_t pos = 0, line = 0;
    for (;;) {
        const size_t end = out.find('\n', pos);
        if (end == std::string::npos) break;
        if (line++ >= *from) {
            const json j = json::parse(out.substr(pos, end - pos), nullptr, false);
            if (j.is_object()) records.push_back(j);
            ++*from;
        }
        pos = end + 1;
    }
    return records;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 20;
    if (rounds < 1) {
        fprintf(stderr, "usage: watch_bench [ROUNDS]\n");
        return 2;
    }
    const WString bin = platform::ExecutableDirectory();
    std::string plugin;
    if (!appcore::host::ReadFile(bin + FromUtf8(SMALL_PLUGIN), &plugin)) {
        fprintf(stderr, "watch_bench: cannot read %s\n", SMALL_PLUGIN);
        return 2;
    }
    const WString dir = appcore::host::TempDirectory() +
                        FromUtf8("appcore-watch-bench-" + std::to_string(appcore::host::CurrentProcessId())) +
                        appcore::host::DirectoryOf(bin).back();
    appcore::host::MakeDirectory(dir.substr(0, dir.size() - 1));
    const WString file = dir + FromUtf8(SMALL_PLUGIN), catalogue = dir + FromUtf8("bench.catalogue");
    const WString out = dir + FromUtf8("watch.out"), err = dir + FromUtf8("watch.err");
    appcore::host::WriteFile(file, plugin);
    appcore::host::WriteFile(catalogue, "sample_greeter = " SMALL_PLUGIN "\n");

    int rc = 0;
    std::vector<double> seen, serve, trial, swap;
    {
        appcore::test::LiveProcess watch;
        std::string error;
        if (!watch.Start(bin + FromUtf8(APPCORE_EXE), {"--json", "watch", ToUtf8(catalogue), "--for", "3600000"}, out, err,
                         &error)) {
            fprintf(stderr, "watch_bench: %s\n", error.c_str());
            return 2;
        }
        size_t at = 0;
        auto waitFor = [&](const std::function<bool(const json&)>& match, json* found) {
            const Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(kGiveUpMs);
            while (Clock::now() < giveUp) {
                for (const json& j : NewRecords(watch, &at))
                    if (match(j)) {
                        if (found) *found = j;
                        return true;
                    }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return false;
        };
        if (!waitFor([](const json& j) { return j.value("what", "") == "pump"; }, nullptr)) {
            fprintf(stderr, "watch_bench: the watch did not start:\n%s%s", watch.Out().c_str(), watch.Err().c_str());
            return 1;
        }
        for (int round = 1; round <= rounds && rc == 0; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
            appcore::host::WriteFile(file, plugin);
            const Clock::time_point written = Clock::now();
            json reloaded;
            if (!waitFor([&](const json& j) {
                    return j.value("what", "") == "reloaded" && j.value("version", 0) == round + 1;
                }, &reloaded)) {
                fprintf(stderr, "watch_bench: reload %d never came:\n%s%s", round, watch.Out().c_str(), watch.Err().c_str());
                rc = 1;
                break;
            }
            seen.push_back(Ms(Clock::now() - written));
            serve.push_back(reloaded.value("serve_ms", 0.0));
            trial.push_back(reloaded.value("trial_ms", 0.0));
            swap.push_back(reloaded.value("swap_ms", 0.0));
        }
        watch.Interrupt();
        if (watch.Wait(kGiveUpMs) != 0 && rc == 0) {
            fprintf(stderr, "watch_bench: the watch did not end cleanly:\n%s", watch.Err().c_str());
            rc = 1;
        }
    }
    appcore::host::RemoveFile(file);
    appcore::host::RemoveFile(catalogue);
    appcore::host::RemoveFile(out);
    appcore::host::RemoveFile(err);
    appcore::host::RemoveEmptyDirectory(dir.substr(0, dir.size() - 1));
    if (rc != 0) return rc;

    const double worst = *std::max_element(seen.begin(), seen.end());
    const double s = Median(serve), t = Median(trial), w = Median(swap);
    printf("reload of %s under appcore watch, %d rounds (medians)\n", SMALL_PLUGIN, rounds);
    printf("  last write to new version serving: %8.1f ms (worst %.1f ms; target %.0f ms: %s)\n", Median(seen), worst,
           kTargetMs, worst <= kTargetMs ? "met" : "MISSED");
    printf("  of the watch's serve_ms %.1f ms:  quiet wait and copy %5.1f ms (%4.1f%%)\n", s, s - t - w,
           s > 0 ? 100 * (s - t - w) / s : 0);
    printf("                                   trial in a child    %5.1f ms (%4.1f%%)\n", t, s > 0 ? 100 * t / s : 0);
    printf("                                   swap                %5.1f ms (%4.1f%%)\n", w, s > 0 ? 100 * w / s : 0);
    return worst <= kTargetMs ? 0 : 1;
}
