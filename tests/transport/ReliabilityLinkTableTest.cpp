// Cells of the table of links on the settable clock, each held to what bench_transport_link_table
// holds it to (bench/transport/LinkTableJudge.h) against the earlier send policies: every
// bottleneck, outage and given-up cell, heavy loss toward both receivers, and a selection of the
// random-loss links that fails when any one rule of the send policy is turned off.
#include "bench/transport/LinkTableJudge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<std::string> selection()
{
    std::vector<std::string> names = {
        // Random loss: short and long links, with and without a pong.
        "10/1/pong", "10/5/pong", "100/5/pong", "250/5/none", "400/5/pong", "550/1/ping", "1000/0/pong",
        "1000/0/ping", "1000/5/none", "1500/1/pong", "2000/0/none", "2000/1/pong",
        // Heavy loss toward both receivers.
        "heavy/30/ours", "heavy/30/literal", "heavy/40/ours", "heavy/40/literal", "heavy/50/ours",
        "heavy/50/literal", "heavy/20/ours/2000"};
    for (const Table table : {Table::Outages, Table::Bottlenecks, Table::GivenUp})
        for (const Cell& cell : allCells(table))
            names.push_back(cell.name);
    return names;
}

std::string testName(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name = info.param;
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

} // namespace

class LinkTableCell : public ::testing::TestWithParam<std::string> {};

TEST_P(LinkTableCell, WithinWhatItIsHeldTo)
{
    const Cell cell = cellNamed(GetParam());
    ASSERT_EQ(cell.name, GetParam()) << "no such cell";
    const CellFigures figures = summariseCell(cell, runCellSeeds(cell));
    EXPECT_EQ(holdCell(cell, figures), "") << figures.detail;
}

INSTANTIATE_TEST_SUITE_P(Table, LinkTableCell, ::testing::ValuesIn(selection()), testName);
