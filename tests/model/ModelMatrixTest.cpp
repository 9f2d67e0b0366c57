// The 3x4 matrix form and its conversions and product.
#include <gtest/gtest.h>

#include "graphics/KyGraphics.h"
#include "model/KyModelMatrix.h"

namespace {

using namespace KyLib;

// Fills m as a 3x4 row-major transform: the identity in the first three columns and the offset (x,
// y, z) in the fourth column of each row.
void Translation(Mat34D m, double x, double y, double z)
{
    const double t[3][4] = {{1, 0, 0, x}, {0, 1, 0, y}, {0, 0, 1, z}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) m[r][c] = t[r][c];
}

// Uniform scale by s with no offset; the Translation call first resets every entry to the
// identity, so only the diagonal needs setting.
void Scale(Mat34D m, double s)
{
    Translation(m, 0, 0, 0);
    for (int i = 0; i < 3; ++i) m[i][i] = s;
}

TEST(ModelMatrix, TheFloatFormExpandsWithItsTranslationInTheFourthRow)
{
    const float form[3][4] = {{1, 2, 3, 10}, {4, 5, 6, 20}, {7, 8, 9, 30}};
    Mat4F m;
    Mat34FloatToMat44(&m, form);
    // The 4x4 is the transpose of the form. m.m[i][j] is form[j][i] for i and j below 3, the
    // form's fourth column (10, 20, 30) becomes the fourth row, and m.m[3][3] is 1.
    const float expected[4][4] = {{1, 4, 7, 0}, {2, 5, 8, 0}, {3, 6, 9, 0}, {10, 20, 30, 1}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(m.m[i][j], expected[i][j]) << i << "," << j;

    const float identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    Mat34FloatToMat44(&m, identity);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(m.m[i][j], i == j ? 1.0f : 0.0f);
}

TEST(ModelMatrix, AFourByFourLosesItsFourthColumnOnTheWayIn)
{
    Mat4D in{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) in.m[i][j] = 10 * i + j + 1;
    double form[3][4];
    // form[r][c] takes in.m[c][r]. So in.m[0][3] = 4, in.m[1][3] = 14, in.m[2][3] = 24 and
    // in.m[3][3] = 34 are never read, and form[0][3] is in.m[3][0] = 31.
    Mat44DoubleToMat34Double(form, &in);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(form[r][c], in.m[c][r]);
    float single[3][4];
    Mat4F back;
    // The float conversion's return value is passed straight on as the source of the expansion.
    Mat34FloatToMat44(&back, Mat34DoubleToFloat(single, form));
    // The fourth column (4, 14, 24, 34) is gone; the translation row stays.
    EXPECT_EQ(back.m[0][3], 0.0f);
    EXPECT_EQ(back.m[2][3], 0.0f);
    EXPECT_EQ(back.m[3][3], 1.0f);
    EXPECT_EQ(back.m[3][0], 31.0f);
}

TEST(ModelMatrix, TheProductAppliesTheFirstMatrixFirst)
{
    double t[3][4], s[3][4], out[3][4];
    Translation(t, 1, 2, 3);
    Scale(s, 2);
    // A point p goes through t and then s, giving 2p + (2, 4, 6), so the translation comes out
    // doubled.
    Mat34DoubleMultiply(out, t, s);
    EXPECT_EQ(out[0][0], 2.0);
    EXPECT_EQ(out[0][3], 2.0);
    EXPECT_EQ(out[1][3], 4.0);
    EXPECT_EQ(out[2][3], 6.0);
    // With s first and t second the point becomes 2p + (1, 2, 3), and the translation is kept as
    // it was.
    Mat34DoubleMultiply(out, s, t);
    EXPECT_EQ(out[0][0], 2.0);
    EXPECT_EQ(out[0][3], 1.0);
    EXPECT_EQ(out[1][3], 2.0);
    EXPECT_EQ(out[2][3], 3.0);
    // The output may be an input.
    Mat34DoubleMultiply(t, t, s);
    EXPECT_EQ(t[2][3], 6.0);
}

TEST(ModelMatrix, BothModesExpandToTheSameMatrix)
{
    ModelMatrixRecord record{};
    const double values[3][4] = {{0.1, 0.2, 0.3, 100.25}, {1.0 / 3, 0.5, 0.7, -7}, {0, 0, 1, 1e-3}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) record.d[r][c] = values[r][c];
    // Mat34ToMat44 and Mat34TransformPoint read record.d while modelPrecision is 1 and record.f
    // while it is 0. The setting is global and stays at 0 after this test.
    DrawSettings.modelPrecision = 1;
    Mat4F fromDouble;
    Mat34ToMat44(&fromDouble, &record);
    const Vec3F pointD = Mat34TransformPoint(&record, 1, 2, 3);
    ModelMatrixRecord single{};
    Mat34DoubleToFloat(single.f, record.d);
    DrawSettings.modelPrecision = 0;
    Mat4F fromFloat;
    Mat34ToMat44(&fromFloat, &single);
    const Vec3F pointF = Mat34TransformPoint(&single, 1, 2, 3);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(fromDouble.m[i][j], fromFloat.m[i][j]);
    EXPECT_FLOAT_EQ(pointD.x, pointF.x);
    EXPECT_FLOAT_EQ(pointD.y, pointF.y);
    EXPECT_FLOAT_EQ(pointD.z, pointF.z);
    // Row 0 dotted with (1, 2, 3), plus its offset: 0.1 + 0.4 + 0.9 + 100.25, taken as one float.
    EXPECT_FLOAT_EQ(pointD.x, static_cast<float>(0.1 + 0.4 + 0.9 + 100.25));
}

}  // namespace
