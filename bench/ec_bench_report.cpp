/*
 * Turns the figures of each implementation on each scenario into a Markdown report and a CSV file.
 * PrintReport splits the figures by kind of talker and hands each set to PrintTable. PrintTable
 * sums up every row of kRows over the scenarios in its scope through Aggregate, adds the values
 * measured outside the run from Extras, checks kGoals against the result and prints the known
 * limit behind each miss. PrintScenarios then prints one row per scenario through
 * PrintPerScenario, and a table of the filter's life for implementations that keep records.
 * Missing values become numbered notes through Notes, one list per table.
 */
#include "bench/ec_bench_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "bench/ec_bench_impl.h"

namespace ecbench {
namespace {

// How ours stands beside a peer: a ratio ours/peer for times and costs, a
// difference ours - peer for levels.
enum class Compare { Ratio, Difference };
// Which value over the scenarios the side-by-side table shows.
enum class Worst { Highest, Lowest, Mean };
// Which scenarios a figure is taken from.  The levels of echo left are taken
// from quiet lines only: on a noisy one the noise a combined canceller keeps
// or replaces caps them all alike.  The near end's gain in double talk counts
// everywhere, the echo beyond the tail included (its SDR there is bounded by
// the echo no tail reaches).
enum class Scope { All, InReach, QuietInReach, BeyondTail };

// One row of the side-by-side table: the Figures member it reads through a pointer to member, how
// ours is set beside a peer, which value over the scenarios counts and from which scenarios, and
// the digits printed after the point.
struct Row {
    const char *label;
    const char *unit;
    // Read as f.*field, so one Row serves any figure; RowOf and the static_assert below compare
    // these pointers.
    double Figures::*field;
    Compare compare;
    Worst worst;
    Scope scope;
    int decimals;
};

// The order here is the order of the table's rows and of the row indices kGoals uses; the
// processor-time row must stay last, as kRowCpu and its static_assert require.
constexpr Row kRows[] = {
    {"convergence to 20 dB (held 1 s)", "s", &Figures::convergenceS, Compare::Ratio, Worst::Highest, Scope::InReach, 2},
    {"steady echo reduction", "dB", &Figures::steadyDb, Compare::Difference, Worst::Lowest, Scope::QuietInReach, 1},
    {"double talk: near-end SDR", "dB", &Figures::dtSdrDb, Compare::Difference, Worst::Lowest, Scope::InReach, 1},
    {"double talk: near-end gain", "dB", &Figures::dtGainDb, Compare::Difference, Worst::Lowest, Scope::All, 1},
    {"double talk: near-end frames more than 6 dB down", "%", &Figures::dtDownPct, Compare::Difference, Worst::Highest,
     Scope::All, 0},
    {"echo reduction lost after double talk", "dB", &Figures::dtDropDb, Compare::Difference, Worst::Highest, Scope::QuietInReach, 1},
    {"echo reduction 0.5 s after a path change", "dB", &Figures::change05Db, Compare::Difference, Worst::Lowest, Scope::QuietInReach, 1},
    {"echo reduction 1 s after a path change", "dB", &Figures::change1Db, Compare::Difference, Worst::Lowest, Scope::QuietInReach, 1},
    {"echo reduction 2 s after a path change", "dB", &Figures::change2Db, Compare::Difference, Worst::Lowest, Scope::QuietInReach, 1},
    {"path change: back to 20 dB (held 1 s)", "s", &Figures::recoveryS, Compare::Ratio, Worst::Highest, Scope::InReach, 2},
    {"echo beyond the tail: worst 100 ms window", "dB", &Figures::worstWindowDb, Compare::Difference, Worst::Lowest, Scope::BeyondTail, 1},
    {"processor time per channel-second", "ms", &Figures::cpuMsPerChannelS, Compare::Ratio, Worst::Mean, Scope::All, 2},
};
// Index 11 of 12 rows; PrintTable reads the engine's own processor time from it when it explains a
// missed card goal.
constexpr int kRowCpu = std::size(kRows) - 1;
static_assert(kRows[kRowCpu].field == &Figures::cpuMsPerChannelS);
// The two extra rows follow the measured ones: with 12 rows, instructions is 12 and the card 13,
// so every loop over kRows stops at kRowInstructions.
constexpr int kRowInstructions = std::size(kRows);      // from Extras
constexpr int kRowCard = kRowInstructions + 1;         // from Extras

// The row of a figure (-1 for none).
constexpr int RowOf(double Figures::*field) {
    // A linear search that can run at compile time, so the goals below name their row by field
    // rather than by index.
    for (int r = 0; r < kRowInstructions; ++r) {
        if (kRows[r].field == field) return r;
    }
    // A goal left at -1 fails the static_assert after kGoals.
    return -1;
}

// A bound on one row for one named implementation: with atMost true the value must not exceed
// bound, with it false the value must reach it; text is printed as the goal itself.
struct Goal {
    int row;
    // Matched by exact name against the columns; PrintTable falls back to column 0 when no name
    // matches.
    const char *implementation;
    double bound;
    bool atMost;
    const char *text;
    // The known limit of the engine that keeps it from the goal, told when
    // the goal is missed.
    const char *limit;
};

// ERLE, the enhancement of the echo return loss, is the linear filter's: its
// goals go to ours-linear.
constexpr Goal kGoals[] = {
    {RowOf(&Figures::convergenceS), "ours", 1.0, true, "<= 1 s",
     "the search cannot stop before about 0.5 s of far end, and its pass then takes the tail and bulk-delay "
     "partitions plus one superblocks, 15 blocks and the solver; suppression carries the time before"},
    {RowOf(&Figures::steadyDb), "ours", 40.0, false, ">= 40 dB combined",
     "suppression zeroes only the bands whose level stays under its echo estimate; what the linear filter leaves "
     "in the other bands passes (see ours-linear)"},
    {RowOf(&Figures::steadyDb), "ours-linear", 32.0, false, ">= 32 dB linear",
     "the filter's enhancement falls as the echo gets quieter (a low far end behind a high ERL): the filter models a "
     "quiet echo less exactly than a loud one"},
    {RowOf(&Figures::dtSdrDb), "ours", 9.0, false, ">= 9 dB",
     "suppression attenuates the bands its echo estimate covers, near end included"},
    {RowOf(&Figures::dtGainDb), "ours", -1.0, false, ">= -1 dB",
     "suppression attenuates the bands its echo estimate covers, near end included; beyond the tail, with no filter "
     "to cancel the echo, the estimate (the far end's maximum over the echo window, its transient allowance and a "
     "3 dB margin, less the tracked loss) sits 6 to 12 dB above the echo so that far-end single talk stays "
     "suppressed, and a near talker as loud as the echo falls under it in about half its bands"},
    {RowOf(&Figures::dtDropDb), "ours-linear", 3.0, true, "<= 3 dB",
     "the estimation passes during the double talk solve for a filter the near end disturbed"},
    {RowOf(&Figures::recoveryS), "ours", 1.5, true, "<= 1.5 s",
     "a new hybrid that the old filter still partly cancels (2 to 4 dB) raises no divergence, so the echo return "
     "loss keeps its known-path values (up to 30 dB a band) and comes down by at most one 3 dB step an update: "
     "suppression lets the new echo through for about 3 s; the new path is found only by a new estimation pass "
     "(the stop check freezes the search window no earlier than 64 superblocks after its reset), and the next "
     "pass's correlation check ends a running shadow test before it decides, so a better candidate may wait"},
    {RowOf(&Figures::worstWindowDb), "ours", -1.0, false, ">= -1 dB",
     "with the echo beyond the tail the search can still settle on a weak correlation inside it, and a filter "
     "placed there adds a small estimate of its own to Sin"},
    {kRowInstructions, "ours", 12.0, true, "<= 12 M",
     "every block the engine runs its 16-bit transforms through the float path with a conversion each way (on SIMD "
     "kernels that keep the generic build's bits, the bit reversal read into the first stage), the solver's "
     "matrix products (about a sixth, SSE2 multiply-accumulates over the whole 128-tap system), and per-sample "
     "recursions that stay scalar (tone detectors, DC removal, the noise register) (the profile below)"},
    {kRowCard, "ours", 5.0, true, "< 5 %",
     "the engine's own cost (the instructions above) comes 16 times, and the simulated card and the service's "
     "threads add theirs"},
};

// Rejects at compile time a goal whose field has no row in kRows, which RowOf reports as -1.
static_assert([] {
    for (const Goal &g : kGoals) {
        if (g.row < 0) return false;
    }
    return true;
}());

// The extra rows have no Row entry, so their units are given here; indexing kRows with them would
// run past its end.
const char *Unit(int row) {
    if (row == kRowInstructions) return "M";
    if (row == kRowCard) return "%";
    return kRows[row].unit;
}

// Formats one cell: NaN (kNone) prints as a dash and positive infinity (kNever, a time never
// reached) as never; 1.234 with 2 decimals gives 1.23.
std::string Number(double value, int decimals) {
    if (std::isnan(value)) return "-";
    if (std::isinf(value)) return value > 0 ? "never" : "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// What Aggregate finds for one row and one implementation: a value, or kNone with a reason.
struct Value {
    double value = kNone;
    std::string scenario;  // where the worst value was measured
    std::string why;       // without a value: why none could be formed
};

// Decides whether a scenario counts for a row: BeyondTail takes exactly the scenarios InReach
// leaves out, and QuietInReach also drops noisy lines.
bool InScope(Scope scope, const Figures &f) {
    switch (scope) {
        case Scope::All: return true;
        case Scope::InReach: return f.inReach;
        case Scope::QuietInReach: return f.inReach && !f.noisy;
        case Scope::BeyondTail: return !f.inReach;
    }
    return false;
}

// The note used when no scenario fell in a row's scope at all, as opposed to scenarios whose
// figure could not be formed.
const char *ScopeText(Scope scope) {
    switch (scope) {
        case Scope::All: return "no scenario ran";
        case Scope::InReach: return "no scenario with the echo within the tail ran";
        case Scope::QuietInReach: return "no scenario on a quiet line with the echo within the tail ran";
        case Scope::BeyondTail: return "no scenario with the echo beyond the tail ran";
    }
    return "";
}

// The value of a row for one implementation over the scenarios it applies to.
Value Aggregate(const Row &row, const std::vector<Figures> &all, const std::string &implementation) {
    // result.value starts as NaN, so both comparisons are false on the first measured value and
    // the isnan test alone takes it.
    Value result;
    double sum = 0.0;
    int count = 0;
    bool any = false;
    for (const Figures &f : all) {
        // Other implementations and scenarios out of scope are skipped entirely: they neither
        // count nor give a reason.
        if (f.implementation != implementation || !InScope(row.scope, f)) continue;
        any = true;
        const double value = f.*row.field;
        if (std::isnan(value)) {
            // Only the first unmeasured scenario's reason is kept, tagged with its name; it shows
            // only if no scenario yields a value.
            if (result.why.empty()) result.why = f.Why(row.field) + " (" + f.scenario + ")";
            continue;
        }
        sum += value;
        ++count;
        // Infinity wins under Highest: convergence of 0.8 s, kNever and 1.2 s gives kNever,
        // printed as never, from the second scenario.
        const bool worse = row.worst == Worst::Highest ? value > result.value : value < result.value;
        // Replacing the whole Value also clears any reason, so a row with one measured scenario
        // shows its number, not a note.
        if (std::isnan(result.value) || worse) result = {value, f.scenario, ""};
    }
    // A mean belongs to no single scenario, so the scenario is cleared; 1.0, 2.0 and 3.0 ms give
    // 2.00.
    if (row.worst == Worst::Mean && count > 0) result = {sum / count, "", ""};
    // Overrides any reason only when no scenario was in scope, so the note names the kind of
    // scenario that did not run.
    if (!any) result.why = ScopeText(row.scope);
    return result;
}

// Reasons in a table, numbered in order of first use.
class Notes {
public:
    // Deduplicates by exact text: the first reason becomes n/a [1], the same text again gives [1]
    // again, and a new one [2]; numbers follow first use, which is the order Print lists them in.
    std::string Mark(const std::string &why) {
        auto at = std::find(notes_.begin(), notes_.end(), why);
        if (at == notes_.end()) at = notes_.insert(notes_.end(), why);
        return "n/a [" + std::to_string(at - notes_.begin() + 1) + "]";
    }
    // Each note goes on its own line with a full stop, and a blank line follows only when there
    // was at least one.
    void Print(std::FILE *out) const {
        for (size_t i = 0; i < notes_.size(); ++i) std::fprintf(out, "[%zu] %s.\n", i + 1, notes_[i].c_str());
        if (!notes_.empty()) std::fprintf(out, "\n");
    }

private:
    std::vector<std::string> notes_;
};

// Ours of the same kind as the implementation: the linear filter alone is
// compared with the linear filter alone.
const char *OursOfKind(const ImplementationInfo &info) { return info.linear ? "ours-linear" : "ours"; }

// Any implementation whose name begins with ours counts as ours: it gets no comparison, and peers
// are compared with it.
bool IsOurs(const ImplementationInfo &info) { return std::string(info.name).rfind("ours", 0) == 0; }

std::string Relation(Compare compare, double ours, double peer, int decimals) {
    if (std::isnan(ours) || std::isnan(peer)) return "";
    char text[48];
    if (compare == Compare::Difference) {
        if (std::isinf(ours) || std::isinf(peer)) return "";
        std::snprintf(text, sizeof text, " (ours %+.*f)", decimals, ours - peer);
    } else {
        if (std::isinf(ours) || std::isinf(peer) || peer <= 0.0) return "";
        std::snprintf(text, sizeof text, " (ours x%.2f)", ours / peer);
    }
    return text;
}

// A goal whose row had a value: the value, the scenario it came from and whether the bound holds.
struct GoalResult {
    const Goal *goal;
    double value;
    std::string scenario;
    bool met;
};

// The side-by-side table of one kind of talker, its goals and the known limit
// behind each miss.  withExtras: with the rows measured outside the run.
void PrintTable(std::FILE *out, const std::vector<Figures> &all, const Extras &extras, bool withExtras) {
    // Columns follow the order Implementations returns, for the header, the value matrices and the
    // goal lookups alike.
    const auto impls = Implementations();
    constexpr int kRowCount = kRowCard + 1;
    // values[row][implementation], and why a value is missing
    std::vector<std::vector<double>> values(kRowCount, std::vector<double>(impls.size(), kNone));
    std::vector<std::vector<std::string>> where(kRowCount, std::vector<std::string>(impls.size()));
    std::vector<std::vector<std::string>> why(kRowCount, std::vector<std::string>(impls.size()));
    for (size_t i = 0; i < impls.size(); ++i) {
        for (int r = 0; r < kRowInstructions; ++r) {
            const Value v = Aggregate(kRows[r], all, impls[i].name);
            values[r][i] = v.value;
            where[r][i] = v.scenario;
            why[r][i] = v.why;
        }
        // Instruction counts come only from Extras; the reason is stored for every column but
        // printed only where no count exists.
        const auto counted = extras.megaInstructions.find(impls[i].name);
        if (counted != extras.megaInstructions.end()) values[kRowInstructions][i] = counted->second;
        why[kRowInstructions][i] = "not counted: scripts/ec-bench.sh counts the instructions with callgrind";
        // The card row's reason differs by column because only column 0 can receive a card value.
        why[kRowCard][i] = i == 0 ? "not measured: scripts/ec-bench.sh runs the simulated card"
                                  : "the simulated card runs the engine at the service's settings only";
    }
    // The card load belongs to the first implementation's column only.
    values[kRowCard][0] = extras.cardPercent16;
    // Column index of a named implementation, or 0 when the name is absent.
    auto column = [&](const char *name) {
        for (size_t i = 0; i < impls.size(); ++i) {
            if (std::string(impls[i].name) == name) return i;
        }
        return size_t{0};
    };

    std::vector<GoalResult> results;
    for (const Goal &goal : kGoals) {
        const size_t i = column(goal.implementation);
        const double value = values[goal.row][i];
        // A goal on a row with no value is left out entirely: it is neither met nor missed, and it
        // does not count in the total below.
        if (std::isnan(value)) continue;
        // With atMost, 1.0 s of convergence meets <= 1 s; without it, 39.9 dB misses >= 40 dB.
        const bool met = goal.atMost ? value <= goal.bound : value >= goal.bound;
        results.push_back({&goal, value, where[goal.row][i], met});
    }

    Notes notes;
    std::fprintf(out, "| figure |");
    for (const ImplementationInfo &info : impls) std::fprintf(out, " %s |", info.name);
    std::fprintf(out, " goal |\n|---|");
    for (size_t i = 0; i < impls.size(); ++i) std::fprintf(out, "---|");
    // A second header line tells, per column, whether the steady figures are of the linear filter
    // alone or of the combined canceller.
    std::fprintf(out, "---|\n| steady figure measures |");
    for (const ImplementationInfo &info : impls) std::fprintf(out, " %s |", info.linear ? "linear" : "combined");
    std::fprintf(out, " |\n");
    // Without the extras the loop stops at kRowInstructions and leaves out the instruction and
    // card rows.
    for (int r = 0; r < (withExtras ? kRowCount : kRowInstructions); ++r) {
        const bool extra = r >= kRowInstructions;
        const char *label = r == kRowInstructions ? "instructions per channel-second (callgrind)"
                            : r == kRowCard       ? "16 quarixd-sim channels, load of one core"
                                                  : kRows[r].label;
        // The extra rows are a count and a load, so a peer is shown as a ratio, with one decimal.
        const Compare compare = extra ? Compare::Ratio : kRows[r].compare;
        const int decimals = extra ? 1 : kRows[r].decimals;
        std::fprintf(out, "| %s (%s) |", label, Unit(r));
        for (size_t i = 0; i < impls.size(); ++i) {
            std::string cell;
            if (std::isnan(values[r][i])) {
                cell = notes.Mark(why[r][i]);
            } else {
                cell = Number(values[r][i], decimals);
                if (!IsOurs(impls[i])) {
                    // The peer is set beside the ours of its kind, found by name, so a linear peer
                    // is compared with ours-linear.
                    cell += Relation(compare, values[r][column(OursOfKind(impls[i]))], values[r][i], decimals);
                }
            }
            std::fprintf(out, " %s |", cell.c_str());
        }
        // All goals on this row, two when ours and ours-linear each have one, joined by semicolons
        // with their value and scenario.
        std::string goals;
        for (const GoalResult &g : results) {
            if (g.goal->row != r) continue;
            if (!goals.empty()) goals += "; ";
            goals += std::string(g.goal->implementation) + " " + g.goal->text + ": " + (g.met ? "met" : "MISSED") + " (" +
                     Number(g.value, decimals) + (g.scenario.empty() ? "" : ", " + g.scenario) + ")";
        }
        std::fprintf(out, " %s |\n", goals.c_str());
    }
    std::fprintf(out, "\n");
    notes.Print(out);

    // Counts only the goals that had a value.
    std::fprintf(out, "Goals met: %d of %d.", static_cast<int>(std::count_if(results.begin(), results.end(),
                                                                            [](const GoalResult &g) { return g.met; })),
                 static_cast<int>(results.size()));
    bool first = true;
    for (const GoalResult &g : results) {
        if (g.met) continue;
        // The heading is printed once, before the first miss, and not at all when every goal is
        // met.
        if (first) std::fprintf(out, " The known limit behind each miss:\n\n");
        first = false;
        const char *label = g.goal->row == kRowInstructions ? "instructions per channel-second"
                            : g.goal->row == kRowCard       ? "16 quarixd-sim channels"
                                                            : kRows[g.goal->row].label;
        std::string limit = g.goal->limit;
        // For the card goal the engine's share is estimated from the processor time in column 0.
        if (g.goal->row == kRowCard) {
            // The engine's part: 16 channels of its processor time in this run.
            const double engine = 16.0 * values[kRowCpu][0] / 10.0;
            if (!std::isnan(engine)) limit += " (the engine alone: " + Number(engine, 1) + " % of one core in this run)";
        }
        // The miss is printed with two decimals whatever the row's own decimals, and the scenario
        // is added only when the value came from one.
        std::fprintf(out, "- %s, %s %s (%s %s%s%s): %s.\n", label, g.goal->implementation, g.goal->text,
                     Number(g.value, 2).c_str(), Unit(g.goal->row), g.scenario.empty() ? "" : " in ", g.scenario.c_str(),
                     limit.c_str());
    }
    std::fprintf(out, "\n");
}

// The first Figures for the scenario and implementation, or nullptr when that implementation left
// none for that scenario.
const Figures *Find(const std::vector<Figures> &all, const std::string &scenario, const char *implementation) {
    const auto f = std::find_if(all.begin(), all.end(), [&](const Figures &x) {
        return x.scenario == scenario && x.implementation == implementation;
    });
    return f == all.end() ? nullptr : &*f;
}

// One figure of a per-scenario cell and the digits it is printed with.
struct ScenarioFigure {
    double Figures::*field;
    int decimals;
};

// One table with a row per scenario and a cell per implementation: the
// figures of `columns`, separated by slashes.
void PrintPerScenario(std::FILE *out, const std::vector<Figures> &all, const std::vector<std::string> &scenarios,
                      const char *title, std::initializer_list<ScenarioFigure> columns) {
    const auto impls = Implementations();
    Notes notes;
    std::fprintf(out, "\n%s\n\n| scenario |", title);
    for (const ImplementationInfo &info : impls) std::fprintf(out, " %s |", info.name);
    std::fprintf(out, "\n|---|");
    for (size_t i = 0; i < impls.size(); ++i) std::fprintf(out, "---|");
    std::fprintf(out, "\n");
    for (const std::string &scenario : scenarios) {
        std::fprintf(out, "| %s |", scenario.c_str());
        for (const ImplementationInfo &info : impls) {
            // A missing Figures means the run of that implementation on this scenario yielded
            // none, so it is noted as a failure.
            const Figures *f = Find(all, scenario, info.name);
            if (f == nullptr) {
                std::fprintf(out, " %s |", notes.Mark("the implementation failed on this scenario").c_str());
                continue;
            }
            std::string cells;
            for (const ScenarioFigure &c : columns) {
                const double v = f->*c.field;
                // An unmeasured figure takes the reason stored in its Figures; Why falls back to
                // not measured.
                const std::string cell = std::isnan(v) ? notes.Mark(f->Why(c.field)) : Number(v, c.decimals);
                cells += (cells.empty() ? "" : " / ") + cell;
            }
            std::fprintf(out, " %s |", cells.c_str());
        }
        std::fprintf(out, "\n");
    }
    std::fprintf(out, "\n");
    notes.Print(out);
}

// Per scenario: convergence, steady echo reduction, recovery and the worst
// window of each implementation; the near end in the double talk; then the
// filter's life of each ours.
void PrintScenarios(std::FILE *out, const std::vector<Figures> &all) {
    const auto impls = Implementations();
    std::vector<std::string> scenarios;
    // Scenario rows keep the order in which each name first appears in all, each name once.
    for (const Figures &f : all) {
        if (std::find(scenarios.begin(), scenarios.end(), f.scenario) == scenarios.end()) scenarios.push_back(f.scenario);
    }
    PrintPerScenario(out, all, scenarios,
                     "Per scenario: convergence s / steady dB / back to 20 dB after the path change s / "
                     "worst 100 ms window of the far end alone dB",
                     {{&Figures::convergenceS, 2}, {&Figures::steadyDb, 1}, {&Figures::recoveryS, 2},
                      {&Figures::worstWindowDb, 1}});
    PrintPerScenario(out, all, scenarios,
                     "Double talk per scenario: near-end gain dB / near-end SDR dB / near-end 100 ms frames more "
                     "than 6 dB down (least squares) %",
                     {{&Figures::dtGainDb, 1}, {&Figures::dtSdrDb, 1}, {&Figures::dtDownPct, 0}});

    // Only implementations that can be built with records on get a column in the life table; with
    // none the table is skipped.
    std::vector<const ImplementationInfo *> ours;
    for (const ImplementationInfo &info : impls) {
        if (info.makeRecorded != nullptr) ours.push_back(&info);
    }
    if (ours.empty()) return;
    Notes lifeNotes;
    std::fprintf(out, "The linear filter's life, from the engine's records: first in place s / estimation passes / "
                      "filters put in place / shadow filters taken over / diverged blocks\n\n| scenario |");
    for (const ImplementationInfo *info : ours) std::fprintf(out, " %s |", info->name);
    std::fprintf(out, "\n|---|");
    for (size_t i = 0; i < ours.size(); ++i) std::fprintf(out, "---|");
    std::fprintf(out, "\n");
    for (const std::string &scenario : scenarios) {
        std::fprintf(out, "| %s |", scenario.c_str());
        for (const ImplementationInfo *info : ours) {
            const Figures *f = Find(all, scenario, info->name);
            // hasLife is set only after a recorded run succeeded, so its absence is noted like a
            // missing run.
            if (f == nullptr || !f->hasLife) {
                std::fprintf(out, " %s |", lifeNotes.Mark("the implementation failed on this scenario").c_str());
                continue;
            }
            // filterInPlaceS is kNever when the filter never went in place, which Number prints as
            // never.
            std::fprintf(out, " %s / %d / %d / %d / %d |", Number(f->filterInPlaceS, 2).c_str(), f->filterPasses,
                         f->filterPlaced, f->filterSwaps, f->filterDivergences);
        }
        std::fprintf(out, "\n");
    }
    std::fprintf(out, "\n");
    lifeNotes.Print(out);
}

}  // namespace

// Splits the figures by whether the talkers were recorded; when only one kind is present, one
// table without a heading covers all. With both, the speech table omits the extra rows, which are
// measured once and already stand above. The per-scenario tables always cover all figures
// together.
void PrintReport(std::FILE *out, const std::vector<Figures> &all, const Extras &extras) {
    std::vector<Figures> synthetic, speech;
    for (const Figures &f : all) (f.speech ? speech : synthetic).push_back(f);
    if (speech.empty() || synthetic.empty()) {
        PrintTable(out, all, extras, true);
    } else {
        std::fprintf(out, "#### Synthetic talkers\n\n");
        PrintTable(out, synthetic, extras, true);
        std::fprintf(out, "#### Recorded speech\n\nThe same lines with recorded talkers (instructions and the card: "
                          "above).\n\n");
        PrintTable(out, speech, extras, false);
    }
    PrintScenarios(out, all);
}

namespace {

// The CSV column of a figure.
const char *Column(double Figures::*field) {
    // The names match the CSV header WriteCsv writes, so the why column names figures the way the
    // header does.
    static const std::pair<double Figures::*, const char *> kColumns[] = {
        {&Figures::convergenceS, "convergence_s"}, {&Figures::steadyDb, "steady_db"},
        {&Figures::dtSdrDb, "dt_sdr_db"},          {&Figures::dtGainDb, "dt_gain_db"},
        {&Figures::dtDownPct, "dt_down_pct"},
        {&Figures::dtDropDb, "dt_erle_drop_db"},   {&Figures::change05Db, "change_0.5s_db"},
        {&Figures::change1Db, "change_1s_db"},     {&Figures::change2Db, "change_2s_db"},
        {&Figures::recoveryS, "recovery_s"},       {&Figures::worstWindowDb, "worst_window_db"},
        {&Figures::cpuMsPerChannelS, "cpu_ms_per_channel_s"},
    };
    for (const auto &[f, name] : kColumns) {
        if (f == field) return name;
    }
    // A field with no entry here is named ?.
    return "?";
}

}  // namespace

// Returns false when the file cannot be opened or fclose reports an error; each line's columns
// must keep the header's order.
bool WriteCsv(const char *path, const std::vector<Figures> &all) {
    std::FILE *file = std::fopen(path, "w");
    if (file == nullptr) return false;
    std::fprintf(file,
                 "implementation,scenario,in_reach,noisy,latency_samples,convergence_s,steady_db,dt_sdr_db,dt_gain_db,"
                 "dt_erle_drop_db,change_0.5s_db,change_1s_db,change_2s_db,recovery_s,worst_window_db,"
                 "cpu_ms_per_channel_s,speech,filter_in_place_s,filter_passes,filter_placed,filter_swaps,"
                 "filter_divergences,dt_down_pct,why_empty\n");
    // Empty: not measured; inf: never reached.
    auto number = [](double v) { return std::isnan(v) ? std::string() : std::isinf(v) ? std::string("inf") : Number(v, 3); };
    // One line per Figures, in the order given; the two fprintf calls together write the full
    // line.
    for (const Figures &f : all) {
        std::fprintf(file, "%s,%s,%d,%d,%d,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s", f.implementation.c_str(), f.scenario.c_str(),
                     f.inReach ? 1 : 0, f.noisy ? 1 : 0, f.latencySamples, number(f.convergenceS).c_str(), number(f.steadyDb).c_str(),
                     number(f.dtSdrDb).c_str(), number(f.dtGainDb).c_str(), number(f.dtDropDb).c_str(),
                     number(f.change05Db).c_str(), number(f.change1Db).c_str(), number(f.change2Db).c_str(),
                     number(f.recoveryS).c_str(), number(f.worstWindowDb).c_str(), number(f.cpuMsPerChannelS).c_str());
        // Ours alone keeps records; a reason per empty figure.
        std::string why;
        // Reasons join as name: reason pairs separated by semicolons, for example dt_sdr_db: no
        // double talk in this scenario; dt_gain_db: no double talk in this scenario.
        for (const auto &[field, reason] : f.why) why += (why.empty() ? "" : "; ") + std::string(Column(field)) + ": " + reason;
        // The life columns stay empty unless hasLife; dt_down_pct sits near the end to match the
        // header, and the reasons are quoted so that any comma in them stays within one field.
        std::fprintf(file, ",%d,%s,%s,%s,%s,%s,%s,\"%s\"\n", f.speech ? 1 : 0, f.hasLife ? number(f.filterInPlaceS).c_str() : "",
                     f.hasLife ? std::to_string(f.filterPasses).c_str() : "", f.hasLife ? std::to_string(f.filterPlaced).c_str() : "",
                     f.hasLife ? std::to_string(f.filterSwaps).c_str() : "",
                     f.hasLife ? std::to_string(f.filterDivergences).c_str() : "", number(f.dtDownPct).c_str(), why.c_str());
    }
    // An error reported on close, such as a failed flush, counts as a failed write.
    return std::fclose(file) == 0;
}

}  // namespace ecbench
