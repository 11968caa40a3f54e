// The routing block of the state file: an exact restart, the older layouts,
// resampling to another channel layout, and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "tests/routing/routing_run.h"

using namespace testsupport;
using namespace routing_test;

namespace {

constexpr int kSteps = 48;

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// TG 20 with a long tributary (its delay follows the changing runoff), TG 50
// with a summed channel and an inflow from a file.
std::string body(const std::string& inflowFile) {
    return head("absent.txt", 2001, "0\n", 4) + "TG 20 (AE=30, AF=1)\nOL 10 " + channel("15000") + "\nTG 50 (AE=80, AF=1)\n" +
           "SUMTRIB 30&40 " + channel("9000") + "\nZL 1 = extern " + inflowFile + " 1 1 " + channel("3000") +
           "\nend\n";
}

StepDate step_date(int t) {  // the date of step t (0 = the start, 1 Jan 2000 1h)
    StepDate d;
    d.year = 2000;
    d.month = 1;
    d.day = 1 + (t + 1) / 24;
    d.hour = (t + 1) % 24;
    return d;
}

std::string inflow_table() {
    std::string text = "YY MM DD HH q\n";
    for (int t = 0; t < kSteps + 2; ++t) {
        const StepDate d = step_date(t);
        char line[80];
        std::snprintf(line, sizeof line, "2000 1 %ld %ld %.6f\n", d.day, d.hour, 2.0 + std::cos(t / 4.0));
        text += line;
    }
    return text;
}

void set_runoff(RoutingRun& run, int t) {
    run.runoff[0] = {0, 0.05 + 3.0 * (t % 17 < 6), 0.2, 0.3 + 0.2 * std::sin(t / 2.0), 0.8 * (t % 9 < 3), 0.1};
}

// Wired as the application does: runoff, first filling, the state file, initialised.
void wire(RoutingRun& run, const char* stateFile, int readFlag) {
    run.model->SetQg(run.qg.data());
    run.model->ConnectInflowsAndAbstractions();
    run.model->ReadStorageFile(stateFile, readFlag);
    run.model->SetInitialised(1);
}

// TG 20 with one tributary, and the block its routing model writes after one step.
std::string simple_description() {
    return head("absent.txt") + "TG 20 (AE=30, AF=1)\nOL 10 " + channel("500") + "\nend\n";
}

// With `records`, the river records of the channels are written too, of a
// river that loses water to the ground (its subbasin's runoff below 0).
std::string written_block(RoutingRun& writer, const std::string& description, RiverExchange* records = nullptr) {
    writer.Write(1, 60, description);
    writer.Construct(60, 0);
    writer.runoff[0] = {0, records ? -0.6 : 0.6, 0.0, 0, 0, 0};
    wire(writer, "state.txt", 0);
    if (records) writer.model->SetRiverExchange(records);
    writer.model->WriteStorageFile();
    return read_file(writer.dir.file("state.txt"));
}

std::vector<double> route(RoutingRun& run, int from, int to) {
    std::vector<double> outlets;
    for (int t = from; t < to; ++t) {
        set_runoff(run, t);
        const StepDate d = step_date(t);
        run.model->RunSubStep(StepDate{0, d.hour, d.day, d.month, d.year}, 0, 1);
        outlets.push_back(run.model->subStepInput.get()[0][2]);
        outlets.push_back(run.model->subStepInput.get()[0][5]);
    }
    return outlets;
}

}  // namespace

// 48 steps in one run equal 24 steps, the state block, and 24 more, bit for bit.
TEST(StateBlock, RestartIsExact) {
    RoutingRun whole;
    write_file(whole.dir.file("inflow.txt"), inflow_table());
    const std::string inflow = whole.dir.file("inflow.txt");
    set_runoff(whole, 0);
    whole.Write(1, 60, body(inflow));
    whole.Construct(60, 0);
    wire(whole, nullptr, 0);
    const std::vector<double> expected = route(whole, 0, kSteps);

    RoutingRun first;
    set_runoff(first, 0);
    first.Write(1, 60, body(inflow));
    first.Construct(60, 0);
    wire(first, "state.txt", 0);
    const std::vector<double> before = route(first, 0, kSteps / 2);
    first.model->Cleanup();
    first.model.reset();
    const std::string block = read_file(first.dir.file("state.txt"));
    ASSERT_EQ(block.substr(0, 19), "[routing_model_v4]\n") << block;
    EXPECT_NE(block.find("(wqtab[local tributary 1].QausFlood[subchannel 1][1..4])"), std::string::npos);
    EXPECT_NE(block.find("(wqtab[local tributary 1].frontPosition[subchannel 1])"), std::string::npos);
    EXPECT_NE(block.find("(wqtab[inflow 1].overlapStore[subchannel 1])"), std::string::npos);
    EXPECT_NE(block.find("(subStepInput[0..0][inflow 1])"), std::string::npos);
    EXPECT_NE(block.find("0 (number of reservoirs)\n"), std::string::npos);

    RoutingRun second;
    write_file(second.dir.file("state.txt"), block);
    second.start = step_date(kSteps / 2);
    set_runoff(second, kSteps / 2);
    second.Write(1, 60, body(inflow));
    second.Construct(60, 1);
    wire(second, "state.txt", 1);
    EXPECT_EQ(second.console.str().find("routing the initialization discharges"), std::string::npos)
        << "the states come from the file";
    std::vector<double> restarted = before;
    for (double x : route(second, kSteps / 2, kSteps)) restarted.push_back(x);
    ASSERT_EQ(restarted.size(), expected.size());
    for (size_t n = 0; n < expected.size(); ++n) EXPECT_EQ(restarted[n], expected[n]) << "value " << n;

    // The tributary's delay changed on the way: waves met and gaps were filled.
    const wqtab& w = second.model->routingDescriptions[1]->channels[1].table;
    double booked = 0.0;
    for (int j = 1; j <= static_cast<int>(w.numSubchannels); ++j) booked += std::fabs(w.overlapStore[0][j]);
    EXPECT_GT(booked, 0.0);
}

// Flags 0, 2 and 4 leave the file unread; the older layouts are read: an
// unversioned block with the current time step, v2 without the wave fronts,
// v3 without the flood plain's part of the sub-channel outflows, which is
// then split from them by the last share, with one note in the log.
TEST(StateBlock, OlderLayoutsAndFlagsThatReadNothing) {
    RoutingRun writer;
    write_file(writer.dir.file("inflow.txt"), inflow_table());
    const std::string inflow = writer.dir.file("inflow.txt");
    set_runoff(writer, 0);
    writer.Write(1, 60, body(inflow));
    writer.Construct(60, 0);
    wire(writer, "state.txt", 0);
    route(writer, 0, 10);
    writer.model->WriteStorageFile();
    const std::string v4 = read_file(writer.dir.file("state.txt"));
    const routingclass& stored = *writer.model->routingDescriptions[1];
    const int length = stored.subint + stored.channels[1].table.delayElements;

    // v3 and v2: the lines added since, taken out.
    std::string v3, v2, v1, line;
    std::istringstream in(v4);
    while (std::getline(in, line)) {
        if (line.find("QausFlood[") != std::string::npos) continue;
        if (line == "[routing_model_v4]") line = "[routing_model_v3]";
        v3 += line + "\n";
        if (line.find("frontPosition[") != std::string::npos || line.find("overlapStore[") != std::string::npos ||
            line.find("(subStepInput[") != std::string::npos)
            continue;
        if (line == "[routing_model_v3]") line = "[routing_model_v2]";
        v2 += line + "\n";
    }
    v1 = v2;
    v1.replace(0, v1.find('\n', 19) + 1, "[routing_model]\n");  // no time-step line
    // An unversioned header has no layout numbers: only the row and the index.
    for (size_t at = v1.find(" (tracer/flow index"); at != std::string::npos; at = v1.find(" (tracer/flow index", at + 1)) {
        const size_t lineStart = v1.rfind('\n', at) + 1;
        size_t cut = lineStart;
        for (int words = 0; words < 2; ++words) cut = v1.find(' ', cut) + 1;
        v1.erase(cut - 1, at - cut + 1);
        at = cut;
    }

    struct Case {
        std::string what;
        std::string text;
        int flag;
        bool read;
    };
    for (const Case& c : {Case{"v4 flag 1", v4, 1, true}, Case{"v4 flag 3", v4, 3, true}, Case{"v3", v3, 1, true},
                          Case{"v2", v2, 1, true}, Case{"unversioned", v1, 1, true}, Case{"flag 0", v4, 0, false},
                          Case{"flag 2", v4, 2, false}, Case{"flag 4", v4, 4, false}}) {
        SCOPED_TRACE(c.what);
        RoutingRun reader;
        write_file(reader.dir.file("state.txt"), c.text);
        reader.start = step_date(10);
        reader.Write(1, 60, body(inflow));
        reader.Construct(60, c.flag == 1 || c.flag == 3 ? c.flag : 0);
        set_runoff(reader, 0);
        try {
            wire(reader, "state.txt", c.flag);
        } catch (int code) {
            FAIL() << code << reader.console.str();
        }
        const routingclass& d = *reader.model->routingDescriptions[1];
        bool same = true;
        for (int e = 1; e <= length; ++e) same = same && d.channelBuffer[0][1][e] == stored.channelBuffer[0][1][e];
        EXPECT_EQ(same, c.read);
        // The note once for a file of an older layout, never for the current one.
        const std::string log = reader.console.str();
        const std::string note = "the routing block of " + reader.dir.file("state.txt") +
                                 " holds the sub-channel outflows without their flood-plain part";
        const size_t at = log.find(note);
        const bool older = c.read && c.text != v4;
        EXPECT_EQ(at != std::string::npos, older) << log;
        if (older) {
            EXPECT_EQ(log.find(note, at + 1), std::string::npos) << "one note per file";
        }
        if (!c.read) continue;
        const wqtab& w = d.channels[1].table;
        const wqtab& written = stored.channels[1].table;
        ASSERT_EQ(w.qvzuq[1], written.qvzuq[1]);
        ASSERT_GT(written.qvzuq[1], 0.0) << "some water on the flood plain, or the split shows nothing";
        for (int q = 1; q <= d.subint; ++q)
            EXPECT_EQ(w.QausFlood[1][q], older ? w.qvzuq[1] * w.Qaus[1][q] : written.QausFlood[1][q]) << q;
    }
}

// Another channel layout: the stored sub-channels in groups, first values,
// scaled by the ratio of the routing time steps.
TEST(StateBlock, ResamplingToAnotherLayout) {
    RoutingRun writer;
    writer.Write(1, 60, head("absent.txt") + "TG 20 (AE=30, AF=1)\nOL 10 " + channel("15000") + "\nend\n");
    writer.Construct(60, 0);
    writer.runoff[0] = {0, 0.6, 0.0, 0, 0, 0};
    wire(writer, "state.txt", 0);
    writer.model->WriteStorageFile();  // steady: every entry holds the same flow
    const std::string block = read_file(writer.dir.file("state.txt"));
    const double flow = writer.model->subStepInput.get()[0][1];

    RoutingRun reader;
    write_file(reader.dir.file("state.txt"), block);
    reader.Write(1, 30, head("absent.txt") + "TG 20 (AE=30, AF=1)\nOL 10 " + channel("15000") + "\nend\n");
    reader.Construct(60, 1);
    wire(reader, "state.txt", 1);
    const routingclass& d = *reader.model->routingDescriptions[1];
    const wqtab& w = d.channels[1].table;
    ASSERT_NE(w.numSubchannels, writer.model->routingDescriptions[1]->channels[1].table.numSubchannels)
        << "another layout";
    for (int e = d.subint + 1; e <= d.subint + w.delayElements; ++e)
        EXPECT_DOUBLE_EQ(d.channelBuffer[0][1][e], flow * 0.5) << e;
    for (int j = 1; j <= static_cast<int>(w.numSubchannels); ++j) EXPECT_DOUBLE_EQ(w.Qaus[j][1], flow * 0.5);
}

TEST(StateBlock, Failures) {
    const std::string simple = simple_description();
    RoutingRun writer;
    const std::string block = written_block(writer, simple);

    std::string wrongOutlet = block;
    wrongOutlet.replace(wrongOutlet.find("20 (routing"), 2, "30");
    std::string badNumber = block;
    badNumber.replace(badNumber.find(" (wqtab[local tributary 1].Qaus") - 3, 3, "x y");
    std::string moreReservoirs = block;
    moreReservoirs.replace(moreReservoirs.find("0 (number of reservoirs)"), 1, "1");
    struct Case {
        std::string what;
        std::string text;  // empty: no file
        int code;
        std::string message;
    };
    for (const Case& c : {Case{"no file", "", 64, "error opening storage content file "},
                          Case{"no block", "[unsatzon_model_v2]\n1\n", 71,
                               "error locking for the section [routing_model_v2] or [routing_model] in "},
                          Case{"other outlet", wrongOutlet, 71, "error reading subbasin code in file "},
                          Case{"unreadable number", badNumber, 71, "is no number"},
                          Case{"a reservoir the description lacks", moreReservoirs, 71,
                               "): it holds 1 reservoir, the description 0 reservoirs: the state is of a "
                               "description with more reservoirs"}}) {
        SCOPED_TRACE(c.what);
        RoutingRun reader;
        if (!c.text.empty()) write_file(reader.dir.file("state.txt"), c.text);
        reader.Write(1, 60, simple);
        reader.Construct(60, 1);
        try {
            wire(reader, "state.txt", 1);
            ADD_FAILURE() << "no failure";
        } catch (int code) {
            EXPECT_EQ(code, c.code);
        }
        EXPECT_NE(reader.console.str().find(c.message), std::string::npos) << reader.console.str();
    }

    // A named state file that cannot be written is an error of the run, an
    // unnamed one only a warning.
    const std::string folder = writer.dir.file("no/such/folder/");
    writer.settings.defaultOutputDirectory = folder.c_str();
    writer.model->outputDirectory = folder.c_str();
    writer.model->WriteStorageFile();
    EXPECT_EQ(writer.model->stateWriteError, 64);
    EXPECT_NE(writer.console.str().find("couldn't open file \"" + folder + "state.txt\" for the routing block"),
              std::string::npos);
    writer.model->stateWriteError = 0;
    writer.model->storageFileName.clear();
    writer.model->WriteStorageFile();
    EXPECT_EQ(writer.model->stateWriteError, 0);
    EXPECT_NE(writer.console.str().find("couldn't open file " + folder + "storage.ftz \n(no filename was given"),
              std::string::npos);
    writer.model->outputDirectory = writer.outputDirectory.c_str();  // for the clean-up's block
}

// Values no channel can hold stop the reading with 71, naming the block, the
// line and the value: water in transit beyond any river, shares above 1, wave
// fronts outside the delay line. Water in transit below 0 is a state: a
// subbasin whose river loses to the ground sends less than nothing (its river
// record too, in mm and in m3/s, as the run wrote it), and the overlap store
// books the water the delay changes made and set aside.
TEST(StateBlock, ValuesOutsideTheirRangeAreRefused) {
    const std::string simple = simple_description();
    std::vector<RiverExchange> records(6);
    std::memset(records.data(), 0, records.size() * sizeof(RiverExchange));
    RoutingRun writer;
    const std::string block = written_block(writer, simple, records.data());
    struct Case {
        std::string label;  // the edited line holds it, or follows it by one line
        int below;
        std::string value;  // in place of the line's first number ("as written": the block unedited)
        std::string message;  // after "(line <n>): "; empty: read
    };
    const Case cases[] = {
        {"(tracer/flow index and tributary subbasin", 1, "1e300", "a delay line of 1e+300 lies outside -1000000000000 to 1000000000000"},
        {"(tracer/flow index and tributary subbasin", 1, "-1e300", "a delay line of -1e+300 lies outside"},
        {"(tracer/flow index and tributary subbasin", 1, "-0.5", ""},
        {"Qaus[subchannel 1]", 0, "-1e300", "a sub-channel outflow of -1e+300 lies outside"},
        {"Qaus[subchannel 1]", 0, "-1", ""},
        {"qvzuq[subchannel 1]", 0, "2", "a flood-plain share of 2 lies outside 0 to 1"},
        {"QausFlood[subchannel 1]", 0, "1e300", "a flood-plain outflow of 1e+300 lies outside"},
        {"frontPosition[subchannel 1]", 0, "-5", "a wave front of -5 lies outside 0 to "},
        {"frontPosition[subchannel 1]", 0, "100000", "a wave front of 100000 lies outside 0 to "},
        {"overlapStore[subchannel 1]", 0, "1e300", "an overlap store of 1e+300 lies outside"},
        {"overlapStore[subchannel 1]", 0, "-500", ""},
        {"(riverflow_table[1].flow_mm", 0, "-0.01", ""},
        {"(riverflow_table[1].flow_mm", 0, "as written", ""},
        {"(riverflow_table[1].flow_mm", 0, "1e13", "a river record of 10000000000000 lies outside -1000000000000 to 1000000000000"},
        {"(riverflow_table[1].flowm3s", 0, "-0.05", ""},
        {"(riverflow_table[1].flowm3s", 0, "-1e13", "a river discharge of -10000000000000 lies outside -1000000000000 to 1000000000000"},
    };
    for (const char* label : {"(riverflow_table[1].flow_mm", "(riverflow_table[1].flowm3s"}) {
        const size_t at = block.find(label);
        ASSERT_NE(at, std::string::npos) << block;
        EXPECT_EQ(block[block.rfind('\n', at) + 1], '-') << "the run wrote a losing river: " << block;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label + " " + c.value);
        std::string text = block;
        size_t at = text.find(c.label);
        ASSERT_NE(at, std::string::npos) << text;
        at = text.rfind('\n', at) + 1;
        for (int i = 0; i < c.below; ++i) at = text.find('\n', at) + 1;
        const size_t end = text.find_first_of(" \t", at);
        if (c.value != "as written") text.replace(at, end - at, c.value);
        const long line = 1 + static_cast<long>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
        RoutingRun reader;
        write_file(reader.dir.file("state.txt"), text);
        reader.Write(1, 60, simple);
        reader.Construct(60, 1);
        reader.model->SetRiverExchange(records.data());
        int code = 0;
        try {
            wire(reader, "state.txt", 1);
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, c.message.empty() ? 0 : 71) << reader.console.str();
        if (c.message.empty()) continue;
        EXPECT_NE(reader.console.str().find("error in storage file content reading [routing_model_v4] in "),
                  std::string::npos)
            << reader.console.str();
        EXPECT_NE(reader.console.str().find("(line " + std::to_string(line) + "): " + c.message), std::string::npos)
            << reader.console.str();
    }
}

// Messages name the position within the description's part: the count of
// lines read since its first line, not the line of the file.
TEST(StateBlock, MessagesCountTheLinesOfTheDescriptionsPart) {
    RoutingRun writer;
    write_file(writer.dir.file("inflow.txt"), inflow_table());
    const std::string inflow = writer.dir.file("inflow.txt");
    set_runoff(writer, 0);
    writer.Write(1, 60, body(inflow));
    writer.Construct(60, 0);
    wire(writer, "state.txt", 0);
    writer.model->WriteStorageFile();
    const std::string block = read_file(writer.dir.file("state.txt"));
    const std::vector<std::string> lines = split_lines(block);
    auto line_of = [&](const std::string& start, size_t from) {
        for (size_t n = from; n < lines.size(); ++n)
            if (lines[n].compare(0, start.size(), start) == 0) return n;
        ADD_FAILURE() << start;
        return lines.size();
    };
    const size_t part = line_of("50 (routing subbasin", 0);
    const size_t header = line_of("0 4 ", part);  // the summed subbasin 40's delay line
    std::string broken;
    for (size_t n = 0; n < lines.size(); ++n) {
        std::string line = lines[n];
        if (n == header) line.replace(0, 3, "0 9");
        broken += line + "\n";
    }
    RoutingRun reader;
    write_file(reader.dir.file("state.txt"), broken);
    reader.Write(1, 60, body(inflow));
    reader.Construct(60, 1);
    try {
        wire(reader, "state.txt", 1);
        ADD_FAILURE() << "no failure";
    } catch (int code) {
        EXPECT_EQ(code, 71);
    }
    const std::string message = "error reading tributary index (expected 4, read 9) in file " +
                                reader.dir.file("state.txt") + " (position " + std::to_string(header - part + 1) + ")";
    EXPECT_NE(reader.console.str().find(message), std::string::npos) << reader.console.str();
}

// A reservoir with a running average and an abstraction charged to it: the
// restart goes on exactly, the average list and level included, whether the
// stored list is full (6 hours, split after 24) or shorter than its length
// (10 hours, split after 3: the read list replaces the start volume's).
TEST(StateBlock, RestartWithAReservoirIsExact) {
    struct Case {
        int hours;
        int split;
    };
    for (const Case& k : {Case{6, kSteps / 2}, Case{10, 3}}) {
        SCOPED_TRACE(k.hours);
        const std::string reservoirBody =
            head("absent.txt", 2001, "0\n", 2) + "TG 20 (AE=30, AF=1)\nOL 10 " + channel("15000") +
            "\nSP 1 (file = sp1.txt V0 = 2e5 A0 = 1e5 W0 = 300 C0 = 0 0 0 0 0 0 0 0 0 UseRunningAvg = " +
            std::to_string(k.hours) +
            ")\nAL 1 (modus = extern al1.txt 0 0.1 5 mm)\nTG 50 (AE=80, AF=1)\nSUMTRIB 30&40 " + channel("9000") +
            "\nend\n[abstraction_rule_reservoir_1]\n3\n0 0\n1e5 1\n1e6 20\n\n";
        auto levels = [](RoutingRun& run) {
            SP_class& s = run.model->routingDescriptions[1]->Reservoir(1);
            return std::vector<double>{s.storage[0], s.waterLevel, s.outflow};
        };
        RoutingRun whole;
        set_runoff(whole, 0);
        whole.Write(1, 60, reservoirBody);
        whole.Construct(60, 0);
        wire(whole, nullptr, 0);
        EXPECT_EQ(read_file(whole.dir.file("al1.txt")).size(), 50u) << "the initial passes write no rows";
        const std::vector<double> expected = route(whole, 0, kSteps);
        const std::vector<double> expectedEnd = levels(whole);
        EXPECT_EQ(whole.model->routingDescriptions[1]->Reservoir(1).RunningAverages().size(),
                  static_cast<size_t>(k.hours));

        RoutingRun first;
        set_runoff(first, 0);
        first.Write(1, 60, reservoirBody);
        first.Construct(60, 0);
        wire(first, "state.txt", 0);
        const std::vector<double> before = route(first, 0, k.split);
        const size_t stored = first.model->routingDescriptions[1]->Reservoir(1).RunningAverages().size();
        EXPECT_LE(stored, static_cast<size_t>(k.hours));
        first.model->Cleanup();
        first.model.reset();
        const std::string block = read_file(first.dir.file("state.txt"));
        EXPECT_NE(block.find(" (reservoir 1)\n"), std::string::npos) << block;
        EXPECT_NE(block.find(std::to_string(k.hours) + " (useRunningAvg reservoir 1)\n"), std::string::npos);
        // Rows of the whole first half: one per sub-step, flushed at the end.
        const std::string rows = read_file(first.dir.file("sp1.txt"));
        EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 3 + k.split);

        RoutingRun second;
        write_file(second.dir.file("state.txt"), block);
        second.start = step_date(k.split);
        set_runoff(second, k.split);
        second.Write(1, 60, reservoirBody);
        second.Construct(60, 1);
        wire(second, "state.txt", 1);
        EXPECT_EQ(second.model->routingDescriptions[1]->Reservoir(1).RunningAverages().size(), stored)
            << "the stored list, not appended to the start volume";
        std::vector<double> restarted = before;
        for (double x : route(second, k.split, kSteps)) restarted.push_back(x);
        ASSERT_EQ(restarted.size(), expected.size());
        for (size_t n = 0; n < expected.size(); ++n) EXPECT_EQ(restarted[n], expected[n]) << "value " << n;
        EXPECT_EQ(levels(second), expectedEnd);
    }
}

// A NaN in a channel's state went into the block as "nan", and the next run
// started from it. Now the block is not written: 199, with the quantity's
// label, its place, the module and the date.
TEST(StateBlock, NonFiniteStateIsNotWritten) {
    RoutingRun writer;
    write_file(writer.dir.file("inflow.txt"), inflow_table());
    set_runoff(writer, 0);
    writer.Write(1, 60, body(writer.dir.file("inflow.txt")));
    writer.Construct(60, 0);
    wire(writer, "state.txt", 0);
    route(writer, 0, 10);
    writer.model->routingDescriptions[1]->channels[1].table.qvzuq[1] = std::nan("");
    writer.model->currentDate = StepDate{0, 10, 1, 1, 2000};
    writer.model->WriteStorageFile();
    EXPECT_EQ(writer.model->stateWriteError, 199);
    EXPECT_FALSE(file_exists(writer.dir.file("state.txt")));
    const std::string log = writer.console.str();
    for (const std::string word :
         {"the module routing_model computed a non-finite value (nan)", "wqtab[local tributary 1].qvzuq[subchannel 1]",
          "value 1 of line", "1.1.2000 10:00", "state.txt"})
        EXPECT_NE(log.find(word), std::string::npos) << word << " in\n" << log;
}
