#pragma once

#include "core/appexception.h"
#include "core/logger.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

// Side-by-side timing of the library's way of doing a thing and the bare library calls doing the same.
// Every side runs the same number of calls per round; the sides take turns within a round, and the
// starting side rotates from round to round, so drift and cache warmth fall on all sides alike.
namespace benchrun {

struct Options
{
    int rounds = 21;
    // How long one side's share of a round should take; the call count per round follows from it.
    double roundSeconds = 0.05;
    bool quick = false;
};

// "--quick": one short round per comparison, to show that the program builds and runs.
inline Options options(const QStringList& arguments)
{
    Options result;
    if (arguments.contains(QStringLiteral("--quick"))) {
        result.rounds = 1;
        result.roundSeconds = 0;
        result.quick = true;
    }
    return result;
}

// The library's message handler as the programs register it, with no log file: logging is off, as
// it is unless a user creates the file, and the cost of the library's debug lines is counted.
class QuietLogging
{
public:
    QuietLogging()
    {
        qputenv("XDG_DATA_HOME", _home.path().toUtf8());
        Logger::registerHandler(QStringLiteral("BenchLog.txt"));
    }
    ~QuietLogging() { Logger::unregisterHandler(); }

private:
    QTemporaryDir _home;
};

inline QString duration(double seconds)
{
    if (seconds < 1e-6)
        return QString::number(seconds * 1e9, 'f', 1) + QStringLiteral(" ns");
    if (seconds < 1e-3)
        return QString::number(seconds * 1e6, 'f', 2) + QStringLiteral(" us");
    return QString::number(seconds * 1e3, 'f', 3) + QStringLiteral(" ms");
}

inline void print(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

class Comparison
{
public:
    explicit Comparison(QString title) : _title(std::move(title)) { }

    // One call of a side; it throws or aborts on a wrong result, so no side is timed doing less.
    int side(QString label, std::function<void()> call)
    {
        _sides.push_back({std::move(label), std::move(call), {}});
        return static_cast<int>(_sides.size()) - 1;
    }
    void ratio(int ours, int bare) { _ratios.push_back({ours, bare}); }

    void run(const Options& options)
    {
        using Clock = std::chrono::steady_clock;
        const auto timed = [](Side& side, int calls) {
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < calls; ++i)
                side.call();
            return std::chrono::duration<double>(Clock::now() - start).count() / calls;
        };
        // Warm-up and calibration: the slowest side decides the call count, the same for every side.
        double slowest = 0;
        for (Side& side : _sides)
            slowest = std::max(slowest, timed(side, options.quick ? 1 : 3));
        const int calls =
            options.quick || slowest <= 0 ? 1 : int(std::clamp(options.roundSeconds / slowest, 1.0, 100000.0));
        if (!options.quick) {
            for (Side& side : _sides)
                timed(side, std::max(1, calls / 4));
        }
        const int count = static_cast<int>(_sides.size());
        for (int round = 0; round < options.rounds; ++round) {
            for (int k = 0; k < count; ++k) {
                Side& side = _sides[(round + k) % count];
                side.perCall.push_back(timed(side, calls));
            }
        }

        print(QStringLiteral("%1 -- %2 rounds x %3 calls per side, median time per call (range over rounds)")
                  .arg(_title)
                  .arg(options.rounds)
                  .arg(calls));
        for (Side& side : _sides) {
            const auto [low, high] = std::minmax_element(side.perCall.begin(), side.perCall.end());
            print(QStringLiteral("  %1  %2  (%3 .. %4)")
                      .arg(side.label, -58)
                      .arg(duration(median(side)), 10)
                      .arg(duration(*low), duration(*high)));
        }
        for (const auto& [ours, bare] : _ratios)
            print(QStringLiteral("  ratio ours/bare  %1 / %2 = %3")
                      .arg(_sides[ours].label.section(QLatin1Char(':'), 0, 0),
                           _sides[bare].label.section(QLatin1Char(':'), 0, 0))
                      .arg(median(_sides[ours]) / median(_sides[bare]), 0, 'f', 2));
        print(QString());
    }

private:
    struct Side
    {
        QString label;
        std::function<void()> call;
        std::vector<double> perCall;
    };

    static double median(Side& side)
    {
        std::vector<double> sorted = side.perCall;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }

    QString _title;
    std::vector<Side> _sides;
    std::vector<std::pair<int, int>> _ratios;
};

// Stops the benchmark: one that went on timing a failing call would lie. Thrown to main, so the
// temporary token copies and folders are removed on the way out.
[[noreturn]] inline void fail(const QString& what)
{
    throw std::runtime_error(what.toStdString());
}

// Runs the program's body; a failure is reported on stderr and ends it with status 1.
inline int guarded(const std::function<void()>& body)
{
    try {
        body();
        return 0;
    } catch (const AppException& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", qPrintable(e.getDetails(true)));
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
}

}
