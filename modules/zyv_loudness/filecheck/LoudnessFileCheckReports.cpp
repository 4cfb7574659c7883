/*
 * Turns finished measurements into three report forms: a JSON tree, an HTML page and a CSV table.
 * Each builder walks the results in list order and, within a file, the metrics from 0 up to
 * metricCount, so the three agree on order. Verdicts are worked out at this point by evaluating
 * the stored values against the profile passed in, so the same results can be reported against
 * another profile without measuring again. File and profile texts pass through escapeHtml() in the
 * page and csvCell() in the table.
 */
#include "zyv_loudness/filecheck/LoudnessFileCheck.h"
#include "zyv_loudness/filecheck/LoudnessFileCheckText.h"

#include <cmath>

namespace
{
using Check = LoudnessFileCheck;

// The string ends inside an open h2 element: html() writes the profile name straight after it and
// closes the heading there, so the two must change together. The style classes within and outside
// are the names classAttribute() hands out.
const char* const htmlHead =
    "<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width\">"
    "<title>ZYV File Check</title><style>body{font:16px system-ui,sans-serif;color:#202b35;background:#f5f7f8;"
    "margin:32px auto;padding:0 24px;max-width:1100px}h1{font-size:32px}h2{overflow-wrap:anywhere}section{background:white;"
    "padding:24px;margin:24px 0;border:1px solid #d6dde1;border-radius:8px}table{border-collapse:collapse;width:100%}"
    "td,th{text-align:left;padding:10px;border-bottom:1px solid #d6dde1}p{line-height:1.5;overflow-wrap:anywhere}"
    "small{color:#53616b}@media(max-width:600px){body{margin:16px auto;padding:0 12px}section{padding:12px}"
    "table{font-size:13px;table-layout:fixed}td,th{padding:8px 4px;overflow-wrap:anywhere}}.within{color:#17663a;"
    "background:#e2f3e8}.outside{color:#a8261b;background:#fce9e7}strong.within,strong.outside{padding:2px 8px;"
    "border-radius:4px}@media print{section{break-inside:avoid}body{margin:0}*{-webkit-print-color-adjust:exact;"
    "print-color-adjust:exact}}</style><h1>ZYV File Check</h1><h2>";

const char* const htmlFoot =
    "<p><small>Whole-file RMS averages squared samples across all channels, including LFE and silence. Integrated uses "
    "BS.1770 K-weighting, gating (minimum 400 ms), and channel-layout weighting with LFE excluded; LRA follows EBU Tech "
    "3342 and requires at least 3 seconds and measurable short-term loudness. LRA below 60 seconds is provisional and "
    "its limit is not evaluated. Peaks are maxima across all channels. Unavailable measurements and unselected limits "
    "are not evaluated. Limits use unrounded values. This report evaluates the selected audio limits only; it does not "
    "certify platform acceptance, noise floor, dialogue gating, encoding, or other delivery requirements. Results "
    "describe the file at measurement time.</small></p></html>";

// The text starts with a space because it is appended right behind a tag name whose bracket is
// still open. NotEvaluated gives an empty string, which leaves a plain tag, so a value without a
// verdict stays uncoloured.
juce::String classAttribute (Check::Status status)
{
    switch (status)
    {
        case Check::Status::WithinRange:  return " class=\"within\"";
        case Check::Status::OutsideRange: return " class=\"outside\"";
        case Check::Status::NotEvaluated:
        default:                          return {};
    }
}
} // namespace

juce::String LoudnessFileCheck::measuredAtText (const Result& result)
{
    return result.measuredAt.toISO8601 (true);
}

// Six significant digits cover the usual whole rates: 44100 gives "44100" and 192000 gives
// "192000", while 1000000 would turn into "1e+06".
juce::String LoudnessFileCheck::sampleRateText (double sampleRate)
{
    return fileCheckText::general (sampleRate);
}

//==============================================================================
juce::var LoudnessFileCheck::json (const std::vector<Result>& results, const Profile& profile)
{
    // A DynamicObject is reference counted, and the var on the next line takes the first
    // reference. From there the tree frees itself, and the bare pointer serves only to set
    // properties while that var lives.
    auto* root = new juce::DynamicObject();
    juce::var report (root);
    root->setProperty ("profile", profile.id);
    root->setProperty ("profileName", profile.name);
    root->setProperty ("note", profile.note);

    juce::Array<juce::var> files;

    for (const auto& result : results)
    {
        auto* entry = new juce::DynamicObject();
        juce::var file (entry);
        entry->setProperty ("file", result.file.getFullPathName());
        entry->setProperty ("complete", result.state == ScanState::Complete);
        entry->setProperty ("result", resultNote (result, profile));
        entry->setProperty ("measuredAt", measuredAtText (result));
        entry->setProperty ("frames", static_cast<juce::int64> (result.frames));
        entry->setProperty ("sampleRate", result.sampleRate);
        entry->setProperty ("channels", result.channels);
        entry->setProperty ("layout", result.layout);

        juce::Array<juce::var> measurements;

        for (int m = 0; m < metricCount; ++m)
        {
            const double value = result.values[static_cast<std::size_t> (m)];
            auto* item = new juce::DynamicObject();
            juce::var measurement (item);
            item->setProperty ("metric", metricName (m));
            // JSON has no NaN or infinity, so a value that is not finite becomes a void var, which
            // JUCE writes as null. The display text beside it still carries the wording for that
            // case.
            item->setProperty ("value", std::isfinite (value) ? juce::var (value) : juce::var());
            item->setProperty ("display", valueText (value));
            item->setProperty ("unit", metricUnit (m));
            item->setProperty ("limit", limitText (profile, m));
            item->setProperty ("status", statusName (result.evaluate (profile, m)));
            measurements.add (measurement);
        }

        // Setting the property copies the array into a var, so this has to follow the loop:
        // measurements added later would be missing from the entry. The same holds for the files
        // array and the root.
        entry->setProperty ("measurements", measurements);
        files.add (file);
    }

    root->setProperty ("files", files);
    return report;
}

// An empty list still gives a complete page, with the profile's name and note but no sections.
juce::String LoudnessFileCheck::html (const std::vector<Result>& results, const Profile& profile)
{
    // A stream, not a growing String: each String append measures the whole text again, which
    // made a report of 100,000 files take minutes.
    juce::MemoryOutputStream page;
    page << htmlHead << escapeHtml (profile.name) << "</h2><p>" << escapeHtml (profile.note) << "</p>";

    for (const auto& result : results)
    {
        page << "<section><h2>" << escapeHtml (result.file.getFileName()) << "</h2><p><strong"
             << classAttribute (result.summarize (profile)) << ">" << escapeHtml (resultNote (result, profile))
             << "</strong></p><p>" << escapeHtml (result.file.getFullPathName()) << "</p>";

        page << "<p>" << fileCheckText::fixed (result.getDuration(), 3) << " seconds &middot; "
             << sampleRateText (result.sampleRate) << " Hz &middot; " << juce::String (result.channels) << " channel(s)";

        if (result.layout.isNotEmpty())
            page << " (" << escapeHtml (result.layout) << ")";

        page << "<br><small>Measured " << escapeHtml (measuredAtText (result)) << "</small></p>"
             << "<table><tr><th>Metric</th><th>Value</th><th>Selected limit</th><th>Result</th></tr>";

        for (int m = 0; m < metricCount; ++m)
        {
            const auto status = result.evaluate (profile, m);
            const auto cls = classAttribute (status);
            // One class string colours both the value cell and the result cell. The metric name,
            // value, unit and status go in without escaping, so their wording has to stay free of
            // markup characters.
            page << "<tr><td>" << metricName (m) << "</td><td" << cls << ">"
                 << valueText (result.values[static_cast<std::size_t> (m)]) << " " << metricUnit (m) << "</td><td>"
                 << escapeHtml (limitText (profile, m)) << "</td><td" << cls << ">" << statusName (status) << "</td></tr>";
        }

        page << "</table></section>";
    }

    page << htmlFoot;
    return page.toString();
}

juce::String LoudnessFileCheck::csv (const std::vector<Result>& results, const Profile& profile)
{
    juce::MemoryOutputStream text;
    // Eight fixed columns, three for each metric and the profile note make 8 + 3 * metricCount + 1
    // cells. The rows below write their cells in this same order, so a column added here needs its
    // cell there.
    text << "File,Profile,Result,Measured at,Duration (s),Sample rate (Hz),Channels,Channel layout";

    for (int m = 0; m < metricCount; ++m)
        text << "," << metricName (m) << " (" << metricUnit (m) << "),Limit,Status";

    text << ",Profile note\r\n";

    for (const auto& result : results)
    {
        text << csvCell (result.file.getFullPathName()) << "," << csvCell (profile.name) << ","
             << csvCell (resultNote (result, profile)) << "," << csvCell (measuredAtText (result)) << ","
             << fileCheckText::fixed (result.getDuration(), 6) << "," << sampleRateText (result.sampleRate) << ","
             << juce::String (result.channels) << "," << csvCell (result.layout);

        // Numbers stay bare so that spreadsheets read them as numbers; "-inf" would start a
        // formula, so it and "Unavailable" go through the guarded cell.
        for (int m = 0; m < metricCount; ++m)
        {
            const double value = result.values[static_cast<std::size_t> (m)];
            text << "," << (std::isfinite (value) ? valueText (value) : csvCell (valueText (value)))
                 << "," << csvCell (limitText (profile, m)) << "," << csvCell (statusName (result.evaluate (profile, m)));
        }

        text << "," << csvCell (profile.note) << "\r\n";
    }

    return text.toString();
}

// The ampersand has to be replaced first. Taken later, it would also hit the entities written by
// the other steps, and a less-than sign would show up as the letters of its entity.
juce::String LoudnessFileCheck::escapeHtml (const juce::String& text)
{
    return text.replace ("&", "&amp;")
               .replace ("<", "&lt;")
               .replace (">", "&gt;")
               .replace ("\"", "&quot;")
               .replace ("'", "&#39;");
}

// The apostrophe goes in before the quoting, so it lands inside the cell: =A1 becomes "'=A1",
// which a spreadsheet takes as text. Inner quotes are doubled, and the outer pair lets commas and
// line breaks stand as they are. For empty text, text[0] is the terminating zero, which matches no
// guard, and the cell is just a pair of quotes.
juce::String LoudnessFileCheck::csvCell (const juce::String& text)
{
    juce::String cell (text);
    const auto first = text[0];

    if (first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r' || first == '\n')
        cell = "'" + cell;

    return "\"" + cell.replace ("\"", "\"\"") + "\"";
}
