// Users write scenes from the README's parameter reference: it must name every
// parameter that holds a value, once, with the key, disk id, range and default that
// the plug-in declares at parameter set-up.
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "HostFixture.h"
#include "HostTestSupport.h"
#include "SceneText.h"

namespace {

// One parsed table row: the key, id, range and default cells as compared, plus the README line
// number used to point each failure message at its row.
struct Row {
    std::string key, id, range, dephault;
    int line = 0;
};

// If the string holds only spaces and tabs, a is npos and the result is empty; otherwise b is
// always found too.
std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    const size_t b = s.find_last_not_of(" \t");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The text of a cell without its code quotes and without a closing note in parentheses.
std::string plain(std::string cell) {
    cell = trim(cell);
    // Backticks come off only when both ends have one, so "`Width Start`" becomes "Width Start".
    if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') cell = cell.substr(1, cell.size() - 2);
    // A note is dropped only when the cell ends in ")" and a " (" comes before it, e.g. "0..100
    // (px)" becomes "0..100".
    if (!cell.empty() && cell.back() == ')') {
        const size_t open = cell.rfind(" (");
        if (open != std::string::npos) cell = trim(cell.substr(0, open));
    }
    return cell;
}

std::vector<std::string> cellsOf(const std::string& line) {
    std::vector<std::string> cells;
    std::string cell;
    // Scanning starts at 1 to skip the leading pipe, and each pipe closes a cell, so "| a | b |"
    // yields " a " and " b ". Text after the last pipe is dropped.
    for (size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '|') {
            cells.push_back(cell);
            cell.clear();
        } else {
            cell += line[i];
        }
    }
    return cells;
}

// The rows of the table whose header begins "| key | id | range | default |".
std::vector<Row> readmeRows(std::string* problem) {
    std::ifstream in(std::string(SKELN_SOURCE_DIR) + "/README.md");
    std::vector<Row> rows;
    std::string line;
    bool inTable = false;
    // n counts README lines from 1. The extra getline under the header also bumps it, so row.line
    // names the row's own line.
    for (int n = 1; std::getline(in, line); ++n) {
        if (!inTable) {
            // rfind at position 0 is a prefix test, so only a line that begins with this header
            // opens the table.
            inTable = line.rfind("| key | id | range | default |", 0) == 0;
            if (inTable) std::getline(in, line), ++n;  // the rule under the header
            continue;
        }
        // The table ends at the first blank line or line not starting with a pipe, so only the
        // first matching table is read.
        if (line.empty() || line[0] != '|') break;
        const auto cells = cellsOf(line);
        // A row needs at least five cells even though only the first four are compared.
        if (cells.size() < 5) {
            *problem += "line " + std::to_string(n) + ": fewer than five cells\n";
            continue;
        }
        rows.push_back({plain(cells[0]), trim(cells[1]), plain(cells[2]), plain(cells[3]), n});
    }
    // An unreadable README also lands here, since getline fails at once and no header is ever
    // seen.
    if (!inTable) *problem += "no table with the header \"| key | id | range | default |\"\n";
    return rows;
}

std::string number(double v) {
    char buf[32];
    // %g prints the shortest form with six significant digits: 100.0 gives "100" and 0.5 gives
    // "0.5".
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::vector<std::string> items(const skeln::ParamState& p) {
    std::vector<std::string> out;
    std::stringstream text(p.itemsText);
    // itemsText is split on '|', so "A|B" gives "A" and "B".
    for (std::string item; std::getline(text, item, '|');) out.push_back(item);
    return out;
}

// Layers, group markers and buttons hold no value, so they need no row.
bool holdsValue(PF_ParamType t) {
    return t != PF_Param_LAYER && t != PF_Param_GROUP_START && t != PF_Param_GROUP_END && t != PF_Param_BUTTON;
}

// The range as a scene may write it.
std::string rangeOf(const skeln::ParamState& p) {
    const PF_ParamDef& d = p.def;
    switch (d.param_type) {
        case PF_Param_FLOAT_SLIDER:
            return number(d.u.fs_d.valid_min) + ".." + number(d.u.fs_d.valid_max) +
                   (d.u.fs_d.display_flags & PF_ValueDisplayFlag_PERCENT ? " %" : "");
        case PF_Param_POPUP: {
            std::string s;
            const auto list = items(p);
            // Items beginning "(-" are left out, but numbering keeps their position:
            // "Round|(-|Butt" gives "1 Round, 3 Butt".
            for (size_t i = 0; i < list.size(); ++i)
                if (list[i].rfind("(-", 0) != 0) s += (s.empty() ? "" : ", ") + std::to_string(i + 1) + " " + list[i];
            return s;
        }
        case PF_Param_ANGLE: return "degrees";
        case PF_Param_CHECKBOX: return "true/false";
        case PF_Param_COLOR: return "#RRGGBB";
        case PF_Param_PATH: return "mask id, 0 = none";
        default: return "?";
    }
}

std::string defaultOf(const skeln::ParamState& p) {
    const PF_ParamDef& d = p.def;
    switch (d.param_type) {
        case PF_Param_FLOAT_SLIDER: return number(d.u.fs_d.dephault);
        case PF_Param_POPUP: {
            const auto list = items(p);
            // The popup default is 1-based; a value of 0 or past the list gives "?".
            return d.u.pd.dephault >= 1 && size_t(d.u.pd.dephault) <= list.size() ? list[size_t(d.u.pd.dephault - 1)]
                                                                                 : "?";
        }
        // Angle defaults are 16.16 fixed point: 90 × 65536 prints as "90".
        case PF_Param_ANGLE: return number(d.u.ad.dephault / 65536.0);
        case PF_Param_CHECKBOX: return d.u.bd.dephault ? "true" : "false";
        case PF_Param_COLOR: return skeln::hexColour(d.u.cd.dephault);
        case PF_Param_PATH: return d.u.path_d.dephault == 1 ? "the first mask" : "mask " + number(d.u.path_d.dephault);
        default: return "?";
    }
}

}  // namespace

TEST_F(HostTest, ReadmeParameterReferenceMatchesTheDeclaredParameters) {
    host->start();
    std::string problem;
    const std::vector<Row> rows = readmeRows(&problem);
    ASSERT_TRUE(problem.empty()) << problem;

    const auto& params = host->params();
    std::map<int, int> rowsById;
    for (const Row& row : rows) {
        const std::string at = "README.md:" + std::to_string(row.line) + " (" + row.key + "): ";
        int index = -1;
        // Index 0 is skipped. If two value-holding parameters share an id, the last one wins.
        for (size_t i = 1; i < params.size(); ++i)
            if (std::to_string(params[i].def.id) == row.id && holdsValue(params[i].def.param_type)) index = int(i);
        if (index < 0) {
            ADD_FAILURE() << at << "no parameter with a value has id " << row.id;
            continue;
        }
        // This counts rows per parameter, so a duplicated row shows up as a count of 2 in the
        // final loop.
        ++rowsById[index];
        const skeln::ParamState& p = params[size_t(index)];
        // The key finds this parameter, and it is the name parameter set-up gave it.
        EXPECT_EQ(host->findParam(row.key), index) << at << "the key does not name parameter " << row.id;
        // Only the part after the last slash must equal the name: "Width Controls/Mode" checks
        // "Mode". With no slash, npos + 1 is 0, so the whole key is compared.
        EXPECT_EQ(row.key.substr(row.key.rfind('/') + 1), std::string(p.def.name)) << at;
        EXPECT_EQ(row.range, rangeOf(p)) << at;
        EXPECT_EQ(row.dephault, defaultOf(p)) << at;
    }
    for (size_t i = 1; i < params.size(); ++i) {
        if (!holdsValue(params[i].def.param_type)) continue;
        // operator[] yields 0 for a parameter no row named, so a missing row fails here as well.
        EXPECT_EQ(rowsById[int(i)], 1) << "\"" << params[i].def.name << "\" (id " << params[i].def.id
                                       << ") should have one row in the README's parameter reference";
    }
}
