#include "OverlayBackend.h"

#include <gtest/gtest.h>

namespace {

using OverlayBackend::Choice;

struct BackendCase
{
    const char *name;
    std::optional<QString> renderer;
    OverlayBackend::Environment environment;
    Choice expected;
};

class OverlayBackendChoiceTest : public ::testing::TestWithParam<BackendCase>
{};

TEST_P(OverlayBackendChoiceTest, ChoosesBackend)
{
    const BackendCase &c = GetParam();
    EXPECT_EQ(OverlayBackend::choose(c.renderer, c.environment), c.expected);
}

const QString llvmpipe = QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)");
const QString gpu = QStringLiteral("Mesa Intel(R) UHD Graphics 620 (KBL GT2)");

INSTANTIATE_TEST_SUITE_P(
    Renderers, OverlayBackendChoiceTest,
    ::testing::Values(
        BackendCase{"llvmpipe", llvmpipe, {}, Choice::Software},
        BackendCase{"softpipe", QStringLiteral("softpipe"), {}, Choice::Software},
        BackendCase{"swrast", QStringLiteral("Mesa swrast"), {}, Choice::Software},
        BackendCase{"classicSoftwareRasterizer", QStringLiteral("Software Rasterizer"), {}, Choice::Software},
        BackendCase{"noOpenGL", std::nullopt, {}, Choice::Software}, BackendCase{"gpu", gpu, {}, Choice::Accelerated},
        BackendCase{"nvidia", QStringLiteral("NVIDIA GeForce RTX 3060/PCIe/SSE2"), {}, Choice::Accelerated},
        BackendCase{"userQuickBackendOnSoftware", llvmpipe, {QStringLiteral("rhi"), {}}, Choice::UserSetting},
        BackendCase{"userSoftwareOnGpu", gpu, {QStringLiteral("software"), {}}, Choice::UserSetting},
        BackendCase{"userRhiBackend", llvmpipe, {{}, QStringLiteral("opengl")}, Choice::UserSetting},
        BackendCase{"userSettingWithoutOpenGL", std::nullopt, {{}, QStringLiteral("vulkan")}, Choice::UserSetting}),
    [](const ::testing::TestParamInfo<BackendCase> &info) { return std::string(info.param.name); });

} // namespace
