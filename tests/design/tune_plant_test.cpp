/*
 * Tests MakeTunePlant, which gives each point of a measured characteristic a trust level using an
 * optional list of quality points, and the readers that build a plant from a graph folder. Each
 * case changes only the middle of three points at 10, f and 600 Hz.
 */
#include "design/tune_plant.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/design/design_test_support.h"

namespace kestrin {
namespace {

// A flat -20 dB and 170° response, with resoCount equal to the number of points.
Characteristic Measured(std::vector<float> f) {
    Characteristic c;
    c.frequency = std::move(f);
    c.gainDb.assign(c.frequency.size(), -20.0f);
    c.phaseDeg.assign(c.frequency.size(), 170.0f);
    c.resoCount = static_cast<int>(c.frequency.size());
    return c;
}

struct TrustCase {
    const char* what;
    float frequency;   // of the middle of three points 10, f, 600
    float gainDb;
    std::vector<QualityPoint> quality;
    PointTrust expected;
};

TEST(TunePlant, EveryPointIsJudged) {
    const float nan = std::nanf("");
    const std::vector<TrustCase> cases = {
        {"no quality file", 100, -20, {}, PointTrust::Trusted},
        {"a figure above the threshold", 100, -20, {{10, 30}, {100, 0.5f}}, PointTrust::Trusted},
        {"a figure below it", 100, -20, {{10, 30}, {100, -0.5f}}, PointTrust::LowSignal},
        {"a quality line of another frequency", 100, -20, {{10, 30}, {101, -20}}, PointTrust::Trusted},
        {"at half the controller rate", 500, -20, {}, PointTrust::Mirrored},
        {"a gain that is no number", 100, nan, {}, PointTrust::Unusable},
        {"a frequency that does not rise", 10, -20, {}, PointTrust::Unusable},
    };
    // The 10 Hz point stays trusted in every case, while 600 Hz and 500 Hz lie at or above half
    // the controller rate and are marked Mirrored. A quality point applies only at exactly the
    // same frequency, so 101 leaves the 100 Hz point trusted. An SNR figure of 0.5 passes and -0.5
    // does not. A frequency equal to the one before it makes the point Unusable.
    for (const TrustCase& c : cases) {
        SCOPED_TRACE(c.what);
        Characteristic m = Measured({10, c.frequency, 600});
        m.gainDb[1] = c.gainDb;
        const TunePlant plant = MakeTunePlant(m, c.quality);
        ASSERT_EQ(plant.trust.size(), 3u);
        EXPECT_EQ(plant.trust[0], PointTrust::Trusted);
        EXPECT_EQ(plant.trust[1], c.expected);
        EXPECT_EQ(plant.trust[2], PointTrust::Mirrored);
    }
}

class TunePlantFiles : public test::GraphFolderTest {};

TEST_F(TunePlantFiles, TheQualityFileMarksThePlantPoints) {
    WritePlant({10, 20, 30}, {-1, -2, -3}, {170, 171, 172});
    Write("plant_quality.txt", "#PLANT\r\n#Reso\t3\r\n#Freq\tAmpA\tAmpB\tSNR[dB]\r\n#---\r\n"
                               "10.000000\t5.0\t6.0\t25.5\r\n20.000000\t5.0\t6.0\t-3.25\r\n30.000000\t5.0\t6.0\t12.0\r\n");
    const auto plant = ReadTunePlant(graph_);
    ASSERT_TRUE(plant);
    EXPECT_EQ(plant->trust, (std::vector<PointTrust>{PointTrust::Trusted, PointTrust::LowSignal, PointTrust::Trusted}));
    EXPECT_FLOAT_EQ(plant->gainDb[2], -3);
    const auto quality = ReadQualityFile(File("plant_quality.txt"));
    ASSERT_TRUE(quality);
    ASSERT_EQ(quality->size(), 3u);
    EXPECT_FLOAT_EQ((*quality)[1].snrDb, -3.25f);
}

// An empty graph folder gives no plant.
TEST_F(TunePlantFiles, NoPlantFilesNoPlant) { EXPECT_FALSE(ReadTunePlant(graph_)); }

}  // namespace
}  // namespace kestrin
