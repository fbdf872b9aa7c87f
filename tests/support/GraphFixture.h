#pragma once

#include "gui/EQGraph.h"

#include <gtest/gtest.h>

#include <memory>

namespace testsig
{
// A graph of its own size over a processor and two spectrum engines, as the editor holds them.
struct GraphFixture : ::testing::Test
{
    static constexpr int width = 1080, height = 540;

    std::unique_ptr<TorvexZunProcessor> processor = std::make_unique<TorvexZunProcessor>();
    std::unique_ptr<SpectrumEngine> pre = std::make_unique<SpectrumEngine>();
    std::unique_ptr<SpectrumEngine> post = std::make_unique<SpectrumEngine>();
    std::unique_ptr<EQGraph> graph = std::make_unique<EQGraph> (*processor, *pre, *post);
};
} // namespace testsig
