// The corpus table read back: what the writer writes reads back to the same
// bits, every cut of it is a torn last record, and a file that this tool did
// not write is refused with the line that shows it, never an abort.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "corpus/table.h"

using namespace bandlvl;

namespace {

using json = nlohmann::json;

// Compares the bytes, because == would call a NaN unequal to itself and 0.0 equal to -0.0. NaNs
// match only with the same sign and payload, so a reader has to return the very NaN that the
// expected row holds.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
// Kept apart from the double form so that a float is compared in its own bytes and not after
// widening.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Uses EXPECT throughout, so one call reports all the fields that differ. got is what a reader
// returned, want what values_of makes of the pair and outcome that were written.
void expect_same_row(const row_values& got, const row_values& want)
{
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.ok, want.ok);
    EXPECT_EQ(got.error, want.error);
    EXPECT_EQ(got.warnings, want.warnings);
    EXPECT_TRUE(same_bits(got.weighted_snr, want.weighted_snr)) << got.weighted_snr << " " << want.weighted_snr;
    EXPECT_TRUE(same_bits(got.lsd_bin_mean, want.lsd_bin_mean));
    EXPECT_TRUE(same_bits(got.lsd_band_mean, want.lsd_band_mean));
    // Goes over all band slots, also those the row does not fill: the flag must match there as
    // well, and so must the values left in an absent slot.
    for (std::size_t k = 0; k < got.bands.size(); ++k) {
        SCOPED_TRACE("band " + std::to_string(k));
        EXPECT_EQ(got.bands[k].present, want.bands[k].present);
        EXPECT_TRUE(same_bits(got.bands[k].ratio_db, want.bands[k].ratio_db));
        EXPECT_TRUE(same_bits(got.bands[k].sum_ref, want.bands[k].sum_ref));
        EXPECT_TRUE(same_bits(got.bands[k].sum_eval, want.bands[k].sum_eval));
    }
}

// The two arguments that csv_row and jsonl_record take for one record, kept together so that a
// test can write the same rows in both formats and compare them with what is read.
struct written_row {
    corpus_pair pair;
    pair_outcome outcome;
};

// Three pairs of a run on band set 0 (four bands): measured, with names that
// need quoting and values at the edges of what a single and a double print;
// failed; measured with a band that has no line.
std::vector<written_row> sample_rows()
{
    // The vector gets its full size at once, since ok below refers into it and would dangle if the
    // vector grew.
    std::vector<written_row> rows(3);
    // The id holds a line feed, a comma and quotes, so this row covers two lines in CSV but one in
    // JSON, where the line feed is escaped. Line numbers expected in the tests below follow from
    // that.
    rows[0].pair = {"a/line\nfeed, \"quoted\".wav", "ref/a.wav", "proc/a,b.wav", "", "", ""};
    pair_outcome& ok = rows[0].outcome;
    ok.ok = true;
    ok.result.settings.Fs = 16000.0f;
    ok.result.settings.band_set = 0;
    ok.result.setup.l_frame = 320;
    ok.result.setup.l_fft = 320;
    ok.result.setup.n_fft = 512;
    ok.result.frames_read = 51;
    ok.result.frames_measured = 50;
    ok.result.vad_active_frames = 49;
    // 0.1f has no exact binary form, and the next two are the smallest positive float and the most
    // negative finite one. A writer that printed too few digits would change their bits.
    ok.result.weighted_snr = 0.1f;
    ok.result.lsd_bin_mean = std::numeric_limits<float>::denorm_min();
    ok.result.lsd_band_mean = -std::numeric_limits<float>::max();
    // Band 1 pairs 1e300 with 4.9e-324, the smallest positive double; bands 2 and 3 hold a NaN and
    // an infinity, which JSON numbers cannot express. The 1.0 and 0.0 that close band 3 become the
    // last fields of the CSV row, which a case below searches for as ",1,0".
    ok.result.bands = {{0, 0.0, 250.0, 0.1, 102.3, 1e-300, 3.0},
                       {1, 250.0, 500.0, -123.456789012345678, 5.0, 1e300, 4.9e-324},
                       {2, 500.0, 1000.0, std::nan(""), 0.0, 0.0, 0.0},
                       {3, 1000.0, 2000.0, std::numeric_limits<double>::infinity(), 0.0, 1.0, 0.0}};
    // These stand in the opposite order to the CSV text, where length_mismatch comes first: the
    // edits of the warnings column below search for ",length_mismatch;" and ";mp3_delay_unknown,".
    ok.warnings = {{warning_kind::mp3_delay_unknown, "m\n"}, {warning_kind::length_mismatch, "l\n"}};
    ok.samples_reference = 16320;
    ok.samples_evaluated = -1;  // a pipe
    rows[1].pair = {"b.pcm", "ref/b.pcm", "proc/b.pcm", "vad/b.pcm", "mask/b.pcm", ""};
    rows[1].outcome.ok = false;
    rows[1].outcome.error = "Error opening reference input file: ref/b.pcm !!";
    rows[2].pair = {"c", "ref/c.wav", "proc/c.wav", "v", "", ""};
    // Copies the filled outcome of row 0 and then changes the copy, so this has to come after the
    // last change to ok. The names of this row need no quotes, which keeps it on one CSV line and
    // makes it a simple base for edited rows below.
    rows[2].outcome = ok;
    rows[2].outcome.result.weighted_snr = std::nanf("");
    // Removes the third entry and leaves bands 0, 1 and 3. Band 2 must then read as absent and not
    // as zero, and band 3 must keep its number although it is now third in the list.
    rows[2].outcome.result.bands.erase(rows[2].outcome.result.bands.begin() + 2);
    rows[2].outcome.delay_estimated = true;
    rows[2].outcome.delay_peak = 0.75;
    rows[2].outcome.result.settings.delay = -3;
    return rows;
}

// Header and rows need the same with_delay and the same band count, here the 4 of band set 0, or
// the fields of a row would not line up with the columns.
std::string csv_table(const std::vector<written_row>& rows, bool with_delay)
{
    std::string text = csv_header(4, with_delay);
    for (const written_row& r : rows) text += csv_row(r.pair, r.outcome, 4, with_delay);
    return text;
}

std::string jsonl_table(const std::vector<written_row>& rows, bool with_delay)
{
    std::string text;
    for (const written_row& r : rows) text += jsonl_record(r.pair, r.outcome, with_delay);
    return text;
}

using reader = bool (*)(std::string_view, const std::string&, table_file&, std::string&);

// Pairs a reader with the function that writes its format, so that one test body runs on both. The
// tests also compare read with read_jsonl_text to pick out what holds for JSON only.
struct table_kind {
    const char* name;
    reader read;
    std::string (*write)(const std::vector<written_row>&, bool);
    std::size_t header_lines;
};
const table_kind table_kinds[] = {
    {"CSV", read_csv_text, csv_table, 1},
    {"JSON lines", read_jsonl_text, jsonl_table, 0},
};

}  // namespace

// What the writer writes reads back whole: the header, each record's bytes,
// each row's values bit for bit.
TEST(CorpusTable, WrittenTablesReadBackToTheSameBits)
{
    const std::vector<written_row> rows = sample_rows();
    for (const table_kind& kind : table_kinds) {
        for (const bool with_delay : {false, true}) {
            SCOPED_TRACE(std::string(kind.name) + (with_delay ? ", with delay" : ""));
            const std::string text = kind.write(rows, with_delay);
            table_file table;
            std::string error;
            ASSERT_TRUE(kind.read(text, "t", table, error)) << error;
            EXPECT_FALSE(table.torn);
            EXPECT_EQ(table.whole_bytes, text.size());
            ASSERT_EQ(table.rows.size(), rows.size());
            // Puts the table together again from the pieces the reader kept. Equality with the
            // text shows that no byte was dropped, moved or rewritten.
            std::string again = table.header;
            for (const std::string& record : table.records) again += record;
            EXPECT_EQ(again, text);
            for (std::size_t i = 0; i < rows.size(); ++i) {
                SCOPED_TRACE("row " + std::to_string(i));
                // The expected row is worked out from the outcome and not from the text, so a
                // value that was written wrongly shows up just as one that was read wrongly.
                row_values want = values_of(rows[i].pair, rows[i].outcome);
                // JSON has no infinity: the writer writes null for any value
                // that is not finite, read back as NaN.
                if (kind.read == read_jsonl_text)
                    for (row_values::band& b : want.bands)
                        if (!std::isfinite(b.ratio_db)) b.ratio_db = std::nan("");
                expect_same_row(table.rows[i], want);
            }
        }
    }
}

// A run killed at any byte leaves a table whose last record is torn: every
// cut reads as the whole records before it, torn exactly when it falls inside
// a record (or the header).
TEST(CorpusTable, EveryCutIsATornLastRecord)
{
    const std::vector<written_row> rows = sample_rows();
    for (const table_kind& kind : table_kinds) {
        for (const bool with_delay : {false, true}) {
            SCOPED_TRACE(std::string(kind.name) + (with_delay ? ", with delay" : ""));
            const std::string text = kind.write(rows, with_delay);
            table_file whole;
            std::string error;
            ASSERT_TRUE(kind.read(text, "t", whole, error)) << error;
            // ends[0] is where the header stops, 0 for JSON lines, and ends[i + 1] is where record
            // i stops. With ends of 100, 250 and 400, a cut at 260 leaves one whole record, 250
            // whole bytes and a torn rest of 10.
            std::vector<std::size_t> ends = {whole.header.size()};
            for (const std::string& record : whole.records) ends.push_back(ends.back() + record.size());
            // The full length is left out, having been read above. Each cut is parsed afresh from
            // the start, so the time grows with the square of the table's size and the sample has
            // to stay small.
            for (std::size_t cut = 0; cut < text.size(); ++cut) {
                table_file table;
                // A torn table is still a success: the reader returns true and reports the tear in
                // the flag.
                ASSERT_TRUE(kind.read(std::string_view(text).substr(0, cut), "t", table, error))
                    << "cut at " << cut << ": " << error;
                std::size_t whole_records = 0;
                while (whole_records < whole.records.size() && ends[whole_records + 1] <= cut) ++whole_records;
                // Inside the header nothing is whole, so the count is 0. A complete header counts
                // even with no record after it.
                const std::size_t whole_bytes = cut < ends[0] ? 0 : ends[whole_records];
                EXPECT_EQ(table.rows.size(), whole_records) << "cut at " << cut;
                EXPECT_EQ(table.whole_bytes, whole_bytes) << "cut at " << cut;
                // A cut right at the end of the header or of a record is not torn, and neither is
                // the empty text of cut 0, where both sides are 0.
                EXPECT_EQ(table.torn, cut != whole_bytes) << "cut at " << cut;
            }
        }
    }
}

// A table typed by hand, as a spreadsheet or another program would leave it:
// read as its text says, a byte-order mark before the header skipped.
TEST(CorpusTable, HandWrittenTablesReadAsTheirTextSays)
{
    // 19 columns for two bands, without optional ones such as warnings or samples_ref. The ratios
    // of both bands come first, then the two sums band by band, so the fields of one band are not
    // next to each other.
    const std::string header =
        "id,reference,processed,vad,status,error,Fs,frames_read,frames_measured,vad_active_frames,"
        "weighted_snr,lsd_bin_mean,lsd_band_mean,band_0_db,band_1_db,"
        "band_0_sum_ref,band_0_sum_eval,band_1_sum_ref,band_1_sum_eval\n";
    // The first id has doubled quotes and a line feed inside its quotes, so that record runs over
    // two lines. The second row quotes an error text that needs no quotes, which the reader has to
    // accept, and leaves the 13 fields after it empty.
    const std::string rows =
        "\"x,\"\"1\"\"\nend\",r.wav,p.wav,,ok,,8000,10,9,9,12.5,-nan,inf,-3.25,,2,0.5,,\n"
        "y,r2,p2,,error,\"Error opening reference input file: r2 !!\",,,,,,,,,,,,,\n";
    for (const std::string& mark : {std::string(), std::string("\xEF\xBB\xBF")}) {
        SCOPED_TRACE(mark.empty() ? "no mark" : "byte-order mark");
        table_file table;
        std::string error;
        ASSERT_TRUE(read_csv_text(mark + header + rows, "t.csv", table, error)) << error;
        EXPECT_EQ(table.header, header);
        // whole_bytes counts the 3 bytes of the mark though header does not hold them, so it stays
        // an offset into the text as it was given.
        EXPECT_EQ(table.whole_bytes, mark.size() + header.size() + rows.size());
        ASSERT_EQ(table.rows.size(), 2u);
        const row_values& x = table.rows[0];
        EXPECT_EQ(x.id, "x,\"1\"\nend");
        EXPECT_TRUE(x.ok);
        EXPECT_EQ(x.weighted_snr, 12.5f);
        // isnan takes either sign, so the minus of -nan in the text does not matter here.
        EXPECT_TRUE(std::isnan(x.lsd_bin_mean));
        EXPECT_EQ(x.lsd_band_mean, std::numeric_limits<float>::infinity());
        EXPECT_TRUE(x.bands[0].present);
        EXPECT_EQ(x.bands[0].ratio_db, -3.25);
        EXPECT_EQ(x.bands[0].sum_ref, 2.0);
        EXPECT_EQ(x.bands[0].sum_eval, 0.5);
        // Its ratio and both sums are empty fields, and that makes a band absent rather than zero.
        EXPECT_FALSE(x.bands[1].present);
        EXPECT_EQ(table.rows[1].id, "y");
        EXPECT_FALSE(table.rows[1].ok);
    }

    const std::string record =
        R"({"id":"a\u000ab","status":"ok","version":"1","reference":"r","evaluated":"e","vad":null,)"
        R"("mask":null,"results":null,"Fs":8000,"l_frame":160,"l_fft":160,"n_fft":256,"band_set":0,)"
        R"("start_band":0,"stop_band":3,"compact_output":false,"frames_read":3,"frames_measured":2,)"
        R"("vad_active_frames":2,"weighted_snr":null,"lsd_bin_mean":1.5,"lsd_band_mean":2,"bands":[)"
        R"({"band":3,"lower_hz":1,"upper_hz":2,"ratio_db":-1.25,"ratio_percent":7,"sum_ref":4,"sum_eval":null}]})"
        "\n";
    table_file table;
    std::string error;
    ASSERT_TRUE(read_jsonl_text(record, "t.jsonl", table, error)) << error;
    ASSERT_EQ(table.rows.size(), 1u);
    const row_values& a = table.rows[0];
    EXPECT_EQ(a.id, "a\nb");
    EXPECT_TRUE(std::isnan(a.weighted_snr));
    EXPECT_EQ(a.lsd_bin_mean, 1.5f);
    EXPECT_EQ(a.lsd_band_mean, 2.0f);
    for (int k = 0; k < 3; ++k) EXPECT_FALSE(a.bands[std::size_t(k)].present);
    EXPECT_TRUE(a.bands[3].present);
    EXPECT_EQ(a.bands[3].ratio_db, -1.25);
    EXPECT_EQ(a.bands[3].sum_ref, 4.0);
    EXPECT_TRUE(std::isnan(a.bands[3].sum_eval));
}

// Records that this tool does not write, in a table that is otherwise its
// own: refused with the file, the line and what is wrong, never an abort or a
// read past a missing field.
TEST(CorpusTable, ForeignJsonRecordsAreRefusedWithTheirLine)
{
    const std::vector<written_row> rows = sample_rows();
    // json::parse allows the line feed at the end of the record. failed_line loses its own because
    // it is also used as plain text in cases that must come without one.
    const json ok = json::parse(jsonl_record(rows[0].pair, rows[0].outcome, false));
    std::string failed_line = jsonl_record(rows[1].pair, rows[1].outcome, false);
    failed_line.pop_back();
    const json failed = json::parse(failed_line);  // written again, its keys sorted
    // The line is made when the case runs, from the parsed records it refers to. message is a part
    // of the expected error, not the whole of it.
    struct foreign_case {
        const char* name;
        std::function<std::string()> line;  // without its line feed
        const char* message;
    };
    // Takes the record by value, so an edit does not reach the next case. dump() writes the keys
    // sorted, not in the writer's order, and yet these cases expect the message about their field:
    // that check has to win over the one on how the line begins.
    const auto edited = [](json record, const std::function<void(json&)>& edit) {
        edit(record);
        return record.dump();
    };
    // Erasing warnings is reported as duration_s being foreign, because that field is accepted
    // only along with warnings; in the same way delay_samples alone asks for delay_estimated. The
    // last three lines hold the right fields and fail on their first bytes: a mark, a space, or
    // sorted keys, where error comes before id.
    const foreign_case cases[] = {
        {"not JSON", [] { return std::string("hello"); }, "line 2 is not a record of this tool: it is not JSON"},
        {"empty line", [] { return std::string(); }, "line 2 is not a record of this tool: it is not JSON"},
        {"not an object", [] { return std::string("[1,2]"); }, "it is not a JSON object"},
        {"id and status only", [] { return std::string(R"({"id":"x","status":"ok"})"); },
         "field \"version\" is missing"},
        {"status a number", [] { return std::string(R"({"id":"x","status":7})"); },
         "field \"status\" is 7 where this tool writes \"ok\" or \"error\""},
        {"status unknown", [&] { return edited(failed, [](json& r) { r["status"] = "maybe"; }); },
         "field \"status\" is \"maybe\" where"},
        {"id a number", [&] { return edited(ok, [](json& r) { r["id"] = 5; }); },
         "field \"id\" is 5 where this tool writes a string"},
        {"an unknown warning", [&] { return edited(ok, [](json& r) { r["warnings"][0] = "loud"; }); },
         "field \"warnings\" is an array where this tool writes an array of warning kinds"},
        {"samples that are text", [&] { return edited(ok, [](json& r) { r["samples_ref"] = "16320"; }); },
         "field \"samples_ref\" is \"16320\" where this tool writes an integer or null"},
        {"facts without their warnings", [&] { return edited(ok, [](json& r) { r.erase("warnings"); }); },
         "it has a field that this tool does not write: \"duration_s\""},
        {"band index a letter", [&] { return edited(ok, [](json& r) { r["bands"][1]["band"] = "a"; }); },
         "bands[1]: field \"band\" is \"a\" where this tool writes an integer"},
        {"band index a text", [&] { return edited(ok, [](json& r) { r["bands"][0]["band"] = "3"; }); },
         "bands[0]: field \"band\" is \"3\""},
        {"band a number", [&] { return edited(ok, [](json& r) { r["bands"] = json::array({1}); }); },
         "bands[0]: it is 1 where this tool writes a band object"},
        {"bands an object", [&] { return edited(ok, [](json& r) { r["bands"] = json::object(); }); },
         "field \"bands\" is an object where this tool writes an array of band objects"},
        {"band without ratio_db", [&] { return edited(ok, [](json& r) { r["bands"][2].erase("ratio_db"); }); },
         "bands[2]: field \"ratio_db\" is missing"},
        {"band without sum_ref", [&] { return edited(ok, [](json& r) { r["bands"][0].erase("sum_ref"); }); },
         "bands[0]: field \"sum_ref\" is missing"},
        {"band out of range", [&] { return edited(ok, [](json& r) { r["bands"][0]["band"] = 25; }); },
         "bands[0]: field \"band\" is 25, not a band of a band set (0 .. 24)"},
        {"band negative", [&] { return edited(ok, [](json& r) { r["bands"][0]["band"] = -1; }); },
         "bands[0]: field \"band\" is -1"},
        {"band twice", [&] { return edited(ok, [](json& r) { r["bands"][1]["band"] = 0; }); },
         "bands[1]: band 0 comes twice"},
        {"value a text", [&] { return edited(ok, [](json& r) { r["weighted_snr"] = "12"; }); },
         "field \"weighted_snr\" is \"12\" where this tool writes a number or null"},
        {"count a fraction", [&] { return edited(ok, [](json& r) { r["frames_read"] = 1.5; }); },
         "field \"frames_read\" is 1.5 where this tool writes an integer"},
        {"a field of another tool", [&] { return edited(ok, [](json& r) { r["comment"] = "mine"; }); },
         "it has a field that this tool does not write: \"comment\""},
        {"half the delay fields", [&] { return edited(ok, [](json& r) { r["delay_samples"] = 3; }); },
         "field \"delay_estimated\" is missing"},
        {"error without its text", [&] { return edited(failed, [](json& r) { r.erase("error"); }); },
         "field \"error\" is missing"},
        {"a byte-order mark before the record", [&] { return "\xEF\xBB\xBF" + failed_line; },
         "it does not begin with {\"id\": as the records of this tool do"},
        {"a space before the record", [&] { return " " + failed_line; }, "it does not begin with {\"id\":"},
        {"fields out of the writer's order", [&] { return failed.dump(); }, "it does not begin with {\"id\":"},
    };
    const std::string first = jsonl_record(rows[2].pair, rows[2].outcome, false);
    for (const foreign_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Before the last line, and as the last line with its line feed.
        for (const std::string& text : {first + c.line() + "\n" + first, first + c.line() + "\n"}) {
            table_file table;
            std::string error;
            // The foreign line has its line feed and is therefore complete, so even as the last
            // line it must not pass for a torn record.
            EXPECT_FALSE(read_jsonl_text(text, "t.jsonl", table, error));
            EXPECT_EQ(error.rfind("t.jsonl: line 2 is not a record of this tool: ", 0), 0u) << error;
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        }
    }
}

// A last line without its line feed is torn only when the writer could have
// been writing it; any other is refused, not cut off.
TEST(CorpusTable, ForeignLastLinesAreRefusedNotCut)
{
    const std::vector<written_row> rows = sample_rows();
    const std::string first = jsonl_record(rows[0].pair, rows[0].outcome, false);
    // Written with the delay fields, unlike first: a torn record is judged by itself and need not
    // have the same optional fields as the record before it.
    const std::string failed = jsonl_record(rows[1].pair, rows[1].outcome, true);
    struct last_case {
        const char* name;
        std::string last;
        bool torn;
    };
    // substr(0, 9) leaves {"id":"a/ and the next cut ends in "rat, inside a key. A complete record
    // without its line feed is torn too, because that byte is the last one written. The refused
    // lines have already left the writer's form before they end: a wrong type, a key out of place,
    // a brace closed too early, or brackets that no later byte could mend.
    const last_case cases[] = {
        {"a record cut in its id", first.substr(0, 9), true},
        {"a record cut in a band", first.substr(0, first.find("\"ratio_db\"") + 4), true},
        {"a record without its line feed", failed.substr(0, failed.size() - 1), true},
        {"the first bytes of a record", "{\"i", true},
        {"words", "hello", false},
        {"a record of another tool", R"({"name":"x","value":)", false},
        {"an id that is a number", R"({"id":5,"status")", false},
        {"a status that is a number", R"({"id":"x","status":7)", false},
        {"a field out of the writer's order", R"({"id":"x","status":"ok","bands":[)", false},
        {"a whole foreign record", R"({"id":"x","status":"ok"})", false},
        {"JSON broken before the end", R"({"id":"x"]]],"status":"ok")", false},
    };
    for (const last_case& c : cases) {
        SCOPED_TRACE(c.name);
        table_file table;
        std::string error;
        // None of these last lines has a line feed, so the reader has to tell the two kinds apart
        // by their content.
        const bool read = read_jsonl_text(first + c.last, "t.jsonl", table, error);
        EXPECT_EQ(read, c.torn) << error;
        if (c.torn) {
            EXPECT_TRUE(table.torn);
            // Only the first record counts as whole, which is the length to keep if the torn line
            // is cut off.
            EXPECT_EQ(table.whole_bytes, first.size());
        } else {
            EXPECT_EQ(error.rfind("t.jsonl: line 2 is not a record of this tool: ", 0), 0u) << error;
        }
    }
}

// CSV tables that this tool did not write, or rows it would not write.
TEST(CorpusTable, ForeignCsvTablesAreRefusedWithTheirLine)
{
    const std::vector<written_row> rows = sample_rows();
    const std::string header = csv_header(4, false);
    const std::string quoted = csv_row(rows[0].pair, rows[0].outcome, 4, false);  // two lines
    const std::string ok = csv_row(rows[2].pair, rows[2].outcome, 4, false);
    const std::string failed = csv_row(rows[1].pair, rows[1].outcome, 4, false);
    // Changes the first place where from is found. It has to occur in the text: find would
    // otherwise give npos and replace would throw.
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    struct csv_case {
        const char* name;
        std::string text;
        const char* message;  // empty: read, the last row torn
    };
    const csv_case cases[] = {
        {"a foreign column", replaced(header, "lsd_bin_mean", "loudness") + ok,
         "t.csv is not a corpus table of this tool: column 16 is \"loudness\" where this tool writes lsd_bin_mean"},
        {"a column more", replaced(header, "\n", ",notes\n"),
         "t.csv is not a corpus table of this tool: it has a column that this tool does not write: \"notes\""},
        {"no band columns", "id,status\n", "t.csv is not a corpus table of this tool: column 2 is \"status\""},
        {"columns of a pair list", "id\treference\tprocessed\n", "column 1 is \"id\treference\tprocessed\""},
        {"a torn foreign header", "id,name", "t.csv is not a corpus table of this tool: it is not a header"},
        {"a torn header", header.substr(0, 30), ""},
        {"a row with a field less", header + quoted + replaced(ok, ",ok,", ",ok"),
         "t.csv: line 4 is not a record of this tool: it has 29 fields where the header has 30"},
        {"a row with a field more", header + ok.substr(0, ok.size() - 1) + ",\n",
         "t.csv: line 2 is not a record of this tool: it has 31 fields where the header has 30"},
        {"a status of another tool", header + quoted + failed + replaced(ok, ",ok,", ",done,"),
         "t.csv: line 5 is not a record of this tool: column status is \"done\", not ok or error"},
        {"a value that is a word", header + replaced(ok, ",16000,", ",fast,"),
         "line 2 is not a record of this tool: column Fs is \"fast\", not a number"},
        {"a count that is a fraction", header + replaced(ok, ",51,", ",5.1,"),
         "column frames_read is \"5.1\", not an integer"},
        {"a number with a space", header + replaced(ok, ",51,", ", 51,"), "column frames_read is \" 51\""},
        {"an error row with values", header + replaced(failed, "!!,,,", "!!,,8000,"),
         "column Fs is \"8000\", where an error row has nothing"},
        {"an unknown warning", header + replaced(ok, ",length_mismatch;", ",loud;"),
         "column warnings is \"loud;mp3_delay_unknown\", not warning kinds that this tool writes"},
        {"a warning twice over", header + replaced(ok, ";mp3_delay_unknown,", ";,"), "column warnings is"},
        {"samples that are not a count", header + replaced(ok, ",16320,", ",16320.5,"),
         "column samples_ref is \"16320.5\", not an integer"},
        {"an ok row with an error", header + replaced(ok, ",ok,,", ",ok,oops,"),
         "column error is \"oops\", where an ok row has nothing"},
        {"band edges that are words", header + replaced(ok, ",100;200;300;400,", ",low;high,"),
         "column band_edges_hz is \"low;high\", not numbers separated by ;"},
        {"fewer band edges than bands", header + replaced(ok, ",100;200;300;400,", ",100;200,"),
         "column band_edges_hz has 2 edges where the table has 4 bands"},
        {"a band with half its sums", header + replaced(ok, ",1,0\n", ",,\n"),
         "columns band_3_db, band_3_sum_ref and band_3_sum_eval are not all given or all empty"},
        {"a quote inside a field", header + replaced(ok, ",ref/c.wav,", ",ref/\"c.wav,"),
         "line 2 is not a record of this tool: its quotes are not the writer's"},
        {"text after a closing quote", header + replaced(quoted, ".wav\",", ".wav\"x,"),
         "its quotes are not the writer's"},
        {"carriage returns", replaced(header, "\n", "\r\n"), "is not a corpus table of this tool"},
        {"a torn row of another tool", header + "c,r,p,,maybe,", "line 2 is not a record of this tool: column status"},
        {"a torn row with too many fields", header + ok.substr(0, ok.size() - 1) + ",,", "more fields than the header"},
        {"a torn row", header + ok.substr(0, ok.size() / 2), ""},
        {"a torn row in its quoted line feed", header + quoted.substr(0, quoted.find('\n') + 1), ""},
    };
    for (const csv_case& c : cases) {
        SCOPED_TRACE(c.name);
        table_file table;
        std::string error;
        const bool read = read_csv_text(c.text, "t.csv", table, error);
        // Such a text is the beginning of one that the writer could have made, so it has to be
        // read and not refused.
        if (*c.message == '\0') {
            EXPECT_TRUE(read) << error;
            EXPECT_TRUE(table.torn);
        } else {
            EXPECT_FALSE(read);
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
            // A field quoted in the message must not bring a line feed with it, so that the error
            // stays on one line.
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        }
    }
}

// A missing file reads as no table; a file, as its text, named by its path.
TEST(CorpusTable, FilesAreReadAsTheirText)
{
    // One table and one error serve all the calls below, so a reader has to set exists itself each
    // time.
    table_file table;
    std::string error;
    // A missing file is a success with exists false and not an error, even when its folder is
    // missing as well.
    ASSERT_TRUE(read_jsonl_table("no such folder/t.jsonl", table, error)) << error;
    EXPECT_FALSE(table.exists);
    ASSERT_TRUE(read_csv_table("no such folder/t.csv", table, error)) << error;
    EXPECT_FALSE(table.exists);

    const std::vector<written_row> rows = sample_rows();
    const std::string path = testing::TempDir() + "corpus_table_test.jsonl";
    const std::string text = jsonl_table(rows, false);
    for (const std::string& content : {text, text + "{\"id\":1}\n"}) {
        // Binary mode keeps the bytes as they are, and w empties the file, so the second content
        // replaces the first.
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), file), content.size());
        // Closing flushes the buffer, so it has to succeed before the file is read back.
        ASSERT_EQ(std::fclose(file), 0);
        const bool read = read_jsonl_table(path, table, error);
        // Holds for the refused table too: the file was there, whatever it contained.
        EXPECT_TRUE(table.exists);
        if (content == text) {
            EXPECT_TRUE(read) << error;
            EXPECT_EQ(table.rows.size(), rows.size());
        } else {
            EXPECT_FALSE(read);
            EXPECT_EQ(error.rfind(path + ": line 4 is not a record of this tool: ", 0), 0u) << error;
        }
    }
    std::remove(path.c_str());
}

namespace {

struct name_case {
    const char* what;
    std::string id;
    std::string written;  // the id as the JSON line holds it (what Python's
                          // json.dumps writes for the name decoded with
                          // surrogateescape, less its ensure_ascii escapes)
};

const name_case name_cases[] = {
    {"a byte that is no UTF-8", "b\xff" "d.pcm", "b\\udcffd.pcm"},
    {"a sequence cut short", "a\xe2\x82", "a\\udce2\\udc82"},
    {"a surrogate in UTF-8", "\xed\xa0\x80", "\\udced\\udca0\\udc80"},
    {"an overlong form", "\xc0\xaf", "\\udcc0\\udcaf"},
    {"a real U+FFFD stays itself", "\xef\xbf\xbd", "\xef\xbf\xbd"},
    {"a four-byte character", "\xf0\x9f\x92\x80", "\xf0\x9f\x92\x80"},
    {"quote, backslash, control", "q\"\\\x01", "q\\\"\\\\\\u0001"},
};

}  // namespace

// A name that is not UTF-8 keeps its bytes in both tables: the CSV holds them
// as they are, the JSON line each such byte as the escape of a lone surrogate
// (U+DC80 .. U+DCFF), and both read back to the same bytes, in whole and in
// torn tables, so that resume finds every id again.
TEST(CorpusTable, NamesKeepTheirBytes)
{
    std::vector<written_row> rows;
    // Each name gives two rows, a measured one and a failed one, so row i belongs to name_cases[i
    // / 2] and an odd i is the failed one. Between them the name stands in the id, the reference
    // and the error text.
    for (const name_case& c : name_cases) {
        written_row ok = sample_rows()[0];
        ok.pair.id = ok.pair.reference = c.id;
        written_row failed = sample_rows()[1];
        failed.pair.id = c.id + "/failed";
        failed.outcome.error = "cannot open " + c.id;
        rows.push_back(ok);
        rows.push_back(failed);
    }
    for (const table_kind& kind : table_kinds) {
        SCOPED_TRACE(kind.name);
        const std::string text = kind.write(rows, false);
        table_file table;
        std::string error;
        ASSERT_TRUE(kind.read(text, "t", table, error)) << error;
        ASSERT_EQ(table.rows.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const name_case& c = name_cases[i / 2];
            SCOPED_TRACE(c.what);
            EXPECT_EQ(table.rows[i].id, rows[i].pair.id);
            if (kind.read == read_jsonl_text) {
                // The closing quote or the suffix after the name is part of what is sought, so a
                // stray byte behind the name would fail the test.
                const std::string id_field = "{\"id\":\"" + c.written + (i % 2 ? "/failed\"," : "\",");
                EXPECT_EQ(table.records[i].rfind(id_field, 0), 0u) << table.records[i];
                if (i % 2 == 0)
                    EXPECT_NE(table.records[i].find("\"reference\":\"" + c.written + "\""), std::string::npos);
                else
                    EXPECT_NE(table.records[i].find("\"error\":\"cannot open " + c.written + "\""),
                              std::string::npos);
            } else if (c.id.find('"') == std::string::npos) {
                // The name with a quote in it is left out, since CSV has to quote it and double
                // that quote. The others stand as they are at the start of their record.
                EXPECT_EQ(table.records[i].rfind(rows[i].pair.id + ",", 0), 0u) << table.records[i];
            }
        }
        // Every cut is a torn last record of whole rows with the same ids.
        for (std::size_t cut = 0; cut < text.size(); ++cut) {
            table_file part;
            ASSERT_TRUE(kind.read(std::string_view(text).substr(0, cut), "t", part, error))
                << "cut at " << cut << ": " << error;
            for (std::size_t i = 0; i < part.rows.size(); ++i) ASSERT_EQ(part.rows[i].id, rows[i].pair.id);
        }
    }
    // A foreign writer's escapes of the same characters decode to the same
    // bytes: a pair of surrogates is one character, U+FFFD the character.
    const std::string record = jsonl_record(rows[1].pair, rows[1].outcome, false);
    const std::string escaped_id = std::string("{\"id\":\"\\ud83d\\udc80\\ufffd\\u00e9\\udcff\"") +
                                   record.substr(record.find(','));
    table_file table;
    std::string error;
    ASSERT_TRUE(read_jsonl_text(escaped_id, "t", table, error)) << error;
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0].id, "\xf0\x9f\x92\x80\xef\xbf\xbd\xc3\xa9\xff");
}
