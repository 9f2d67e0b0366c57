// Vectors, matrices, camera matrices and rectangle clipping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "base/KyMath.h"

namespace {

using KyLib::Mat4D;
using KyLib::Mat4F;
using KyLib::Vec3D;
using KyLib::Vec3F;

// Uniform scale with 1 in the last diagonal entry; its determinant is s^3, which is used to probe
// the inverse threshold.
Mat4D Scale(double s)
{
    Mat4D m{};
    m.m[0][0] = m.m[1][1] = m.m[2][2] = s;
    m.m[3][3] = 1;
    return m;
}

void ExpectNear(const Mat4D& a, const Mat4D& b, double tolerance)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], tolerance) << i << "," << j;
}

// Applies m to (v, 1) and divides by the resulting w, giving the projected point.
Vec3D Transform(const Mat4D& m, Vec3D v)
{
    Vec3D out;
    double w = 0;
    KyLib::TransformVec4x64(&out, &w, &v, 1.0, &m);
    return Vec3D{out.x / w, out.y / w, out.z / w};
}

TEST(Math, InverseAndItsThreshold)
{
    Mat4D out;
    ASSERT_EQ(KyLib::InvertMatrix64(&out, &KyLib::IdentityMatrixD), 0);
    ExpectNear(out, KyLib::IdentityMatrixD, 0);

    // A zero row: -1 and the output as it was.
    Mat4D zeroRow = KyLib::IdentityMatrixD;
    // Row 2 becomes all zero, which makes the matrix singular.
    zeroRow.m[2][2] = 0;
    Mat4D untouched;
    // The 0x5A filler makes any write to the output visible.
    std::memset(&untouched, 0x5A, sizeof untouched);
    Mat4D result = untouched;
    EXPECT_EQ(KyLib::InvertMatrix64(&result, &zeroRow), -1);
    EXPECT_EQ(0, std::memcmp(&result, &untouched, sizeof result));

    // Determinant 1e-6 inverts, 1e-9 does not.
    const Mat4D small = Scale(0.01);
    // Scale 0.01 has determinant 1e-6 and must invert to Scale(100); Scale 0.001 has determinant
    // 1e-9 and is refused.
    ASSERT_EQ(KyLib::InvertMatrix64(&out, &small), 0);
    ExpectNear(out, Scale(100), 1e-9);
    const Mat4D tiny = Scale(0.001);
    EXPECT_EQ(KyLib::InvertMatrix64(&out, &tiny), -1);

    // A general matrix times its inverse, in place.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> value(-2, 2);
    Mat4D m;
    for (auto& row : m.m)
        for (double& e : row) e = value(random);
    Mat4D inverse = m;
    // Input and output are the same matrix, so the inverse must read all of it before writing.
    ASSERT_EQ(KyLib::InvertMatrix64(&inverse, &inverse), 0);
    Mat4D product;
    KyLib::MulMatrix64(&product, &m, &inverse);
    ExpectNear(product, KyLib::IdentityMatrixD, 1e-9);
}

TEST(Math, ProductsApplyTheLeftMatrixFirst)
{
    Mat4D translate = KyLib::IdentityMatrixD;
    // Row 3 holds the translation, so points are row vectors multiplied on the left.
    translate.m[3][0] = 5;
    const Mat4D scale = Scale(2);
    Mat4D both;
    KyLib::MulMatrix64(&both, &translate, &scale);
    const Vec3D p = Transform(both, Vec3D{1, 1, 1});
    EXPECT_DOUBLE_EQ(p.x, 12);  // (1 + 5) x 2
    EXPECT_DOUBLE_EQ(p.y, 2);

    Mat4F a, b;
    std::mt19937 random(9);
    for (int i = 0; i < 16; ++i)
        a.m[i / 4][i % 4] = static_cast<float>(random() % 7), b.m[i / 4][i % 4] = static_cast<float>(random() % 5);
    Mat4F expected;
    KyLib::MulMatrix32(&expected, &a, &b);
    Mat4F inPlace = a;
    // An output that aliases either input must give the same bytes as separate buffers.
    KyLib::MulMatrix32(&inPlace, &inPlace, &b);
    EXPECT_EQ(0, std::memcmp(&inPlace, &expected, sizeof expected));
    inPlace = b;
    KyLib::MulMatrix32(&inPlace, &a, &inPlace);
    EXPECT_EQ(0, std::memcmp(&inPlace, &expected, sizeof expected));
    // A null output is accepted and returns 0.
    EXPECT_EQ(KyLib::MulMatrix32(nullptr, &a, &b), 0);

    Mat4F transposed = a;
    KyLib::TransposeMatrix32(&transposed, &transposed);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(transposed.m[i][j], a.m[j][i]);

    Mat4D wide;
    KyLib::MatrixF2D(&wide, &a);
    Mat4F back;
    // The round trip through double is exact for float values.
    KyLib::MatrixD2F(&back, &wide);
    EXPECT_EQ(0, std::memcmp(&back, &a, sizeof a));
    Mat4F identity;
    KyLib::SetIdentityMatrixF(&identity);
    EXPECT_EQ(identity.m[3][3], 1.0f);
    EXPECT_EQ(identity.m[3][0], 0.0f);
    KyLib::SetIdentityMatrixD(&wide);
    ExpectNear(wide, KyLib::IdentityMatrixD, 0);
}

TEST(Math, CameraMatrices)
{
    Mat4D view;
    const Vec3D eye{0, 0, -10}, target{0, 0, 0}, up{0, 1, 0};
    // Eye at z = -10 looking at the origin gives an identity rotation and a z translation of 10.
    ASSERT_EQ(KyLib::LookAtMatrix64(&view, &eye, &target, &up), 0);
    Mat4D expected = KyLib::IdentityMatrixD;
    expected.m[3][2] = 10;
    ExpectNear(view, expected, 1e-12);
    // Looking along +x: the target lies on view +z.
    const Vec3D side{5, 0, 0};
    KyLib::LookAtMatrix64(&view, &target, &side, &up);
    const Vec3D seen = Transform(view, Vec3D{5, 0, 0});
    EXPECT_NEAR(seen.x, 0, 1e-12);
    EXPECT_NEAR(seen.z, 5, 1e-12);

    Mat4D projection;
    // Field of view pi/2, near 1, far 101, aspect 0.75 give m[0][0] = 0.75 × cot(pi/4) = 0.75,
    // m[1][1] = 1, m[2][2] = 101/100 = 1.01 and m[3][2] = -1·101/100 = -1.01; m[2][3] = 1 copies z
    // into w.
    ASSERT_EQ(KyLib::PerspectiveMatrix64(&projection, M_PI / 2, 1, 101, 0.75), 0);
    EXPECT_NEAR(projection.m[0][0], 0.75, 1e-12);
    EXPECT_NEAR(projection.m[1][1], 1, 1e-12);
    EXPECT_NEAR(projection.m[2][2], 1.01, 1e-12);
    EXPECT_NEAR(projection.m[3][2], -1.01, 1e-12);
    EXPECT_EQ(projection.m[2][3], 1);
    EXPECT_EQ(projection.m[3][3], 0);
    // Depth maps near to 0 and far to 1.
    EXPECT_NEAR(Transform(projection, Vec3D{0, 0, 1}).z, 0, 1e-12);
    EXPECT_NEAR(Transform(projection, Vec3D{0, 0, 101}).z, 1, 1e-12);
    // Equal near and far, and a zero field of view, are refused with -1.
    EXPECT_EQ(KyLib::PerspectiveMatrix64(&projection, M_PI / 2, 5, 5, 0.75), -1);
    EXPECT_EQ(KyLib::PerspectiveMatrix64(&projection, 0, 1, 100, 0.75), -1);

    Mat4D ortho;
    // Equal near and far are refused here too.
    EXPECT_EQ(KyLib::OrthoMatrix64(&ortho, 480, 3, 3, 0.75), -1);
    for (auto size : {KyLib::ProjectionAspectSizeRecord{640, 480}, KyLib::ProjectionAspectSizeRecord{0, 0},
                      KyLib::ProjectionAspectSizeRecord{640, 0}}) {
        KyLib::SetProjectionAspectSource(size.width, size.height);
        // An aspect of -1 takes the aspect from the source size. 640×480 gives 0.75, and the empty
        // sizes 0×0 and 640×0 also end at 0.75, so the visible width is 480 / 0.75 = 640.
        ASSERT_EQ(KyLib::OrthoMatrix64(&ortho, 480, 0, 100, -1), 0);
        EXPECT_NEAR(ortho.m[0][0], 2.0 / 640, 1e-15);  // visible width 480 / 0.75
        EXPECT_NEAR(ortho.m[1][1], 2.0 / 480, 1e-15);
        // m[2][2] is 1 / (far - near) = 1/100.
        EXPECT_NEAR(ortho.m[2][2], 0.01, 1e-15);
    }
    KyLib::SetProjectionAspectSource(400, 300);
    // The default is height / width, here 300/400.
    EXPECT_DOUBLE_EQ(KyLib::ProjectionAspectDefault(), 0.75);
    KyLib::SetProjectionAspectSource(100, 200);
    // 100×200 gives aspect 2, so the width is 200 / 2 = 100 and m[0][0] = 2/100.
    KyLib::OrthoMatrix64(&ortho, 200, 0, 1, -1);
    EXPECT_NEAR(ortho.m[0][0], 2.0 / 100, 1e-15);
    KyLib::SetProjectionAspectSource(0, 0);

    Mat4D viewport;
    // NDC (-1, 1) must land on (0, 0) and (1, -1) on (640, 480), so y is flipped, and z 0 stays 0.
    KyLib::ViewportMatrix64(&viewport, 320, 240, 640, 480);
    const Vec3D topLeft = Transform(viewport, Vec3D{-1, 1, 0});
    const Vec3D bottomRight = Transform(viewport, Vec3D{1, -1, 0});
    EXPECT_DOUBLE_EQ(topLeft.x, 0);
    EXPECT_DOUBLE_EQ(topLeft.y, 0);
    EXPECT_DOUBLE_EQ(bottomRight.x, 640);
    EXPECT_DOUBLE_EQ(bottomRight.y, 480);
    EXPECT_DOUBLE_EQ(bottomRight.z, 0);
}

TEST(Math, Vectors)
{
    // A zero vector comes back as (-1, -1, -1) instead of being divided by zero.
    const Vec3F zero = KyLib::NormalizeVec32(Vec3F{0, 0, 0});
    EXPECT_EQ(zero.x, -1);
    EXPECT_EQ(zero.y, -1);
    EXPECT_EQ(zero.z, -1);
    const Vec3F unit = KyLib::NormalizeVec32(Vec3F{3, 4, 0});
    EXPECT_FLOAT_EQ(unit.x, 0.6f);
    EXPECT_FLOAT_EQ(unit.y, 0.8f);
    EXPECT_EQ(unit.z, 0);
    EXPECT_FLOAT_EQ(KyLib::LengthVec32(Vec3F{3, 4, 0}), 5);
    // A length as small as 1e-4 is reported as 0.
    EXPECT_EQ(KyLib::LengthVec32(Vec3F{1e-4f, 0, 0}), 0);
    // 4 + 10 + 18 = 32.
    EXPECT_EQ(KyLib::DotVec32(Vec3F{1, 2, 3}, Vec3F{4, 5, 6}), 32);

    Vec3D out;
    const Vec3D x{1, 0, 0}, y{0, 1, 0}, v{3, 0, 4};
    KyLib::CrossVec64(&out, &x, &y);
    EXPECT_EQ(out.z, 1);
    KyLib::SubVec64(&out, &v, &x);
    EXPECT_EQ(out.x, 2);
    // (3, 0, 4) / 5 gives z = 0.8.
    KyLib::NormalizeVec64(&out, &v);
    EXPECT_DOUBLE_EQ(out.z, 0.8);

    KyLib::PlaneD plane;
    const Vec3D point{1, 2, 3}, normal{0, 0, 2};
    // The normal (0, 0, 2) is normalized to (0, 0, 1), so c = 1 and d = -(n·p) = -3.
    KyLib::PlaneFromPointNormal64(&plane, &point, &normal);
    EXPECT_EQ(plane.c, 1);
    EXPECT_EQ(plane.d, -3);

    Mat4F m = KyLib::IdentityMatrixF;
    m.m[3][0] = 10;
    m.m[0][1] = 2;  // x also feeds y
    Vec3F moved;
    const Vec3F p{1, 1, 1};
    // x = 1 + 10 = 11 from the translation row, and y = 1·2 + 1 = 3.
    KyLib::TransformVec32(&moved, &p, &m);
    EXPECT_EQ(moved.x, 11);
    EXPECT_EQ(moved.y, 3);
    // Row 3 is ignored: x stays 1 while y still gets 3.
    KyLib::TransformVecNoMove32(&moved, &p, &m);
    EXPECT_EQ(moved.x, 1);
    EXPECT_EQ(moved.y, 3);
    double w = 0;
    const Mat4D md = Scale(1);
    // An identity last row passes the input w of 0.5 straight through.
    KyLib::TransformVec4x64(&out, &w, &v, 0.5, &md);
    EXPECT_EQ(w, 0.5);
}

TEST(Math, ClipRect)
{
    struct Case {
        RECT rect, clip, expected;
    };
    // Each rect is clamped into clip, and a right or bottom below its left or top is raised to it:
    // {10,10,5,20} gets right 10. A rect wholly outside clip collapses onto the clip's nearest
    // edge.
    const Case cases[] = {
        {{10, 10, 5, 20}, {0, 0, 100, 100}, {10, 10, 10, 20}},
        {{-5, -5, 50, 50}, {0, 0, 40, 40}, {0, 0, 40, 40}},
        {{200, 200, 300, 300}, {0, 0, 100, 100}, {100, 100, 100, 100}},
        {{20, 30, 60, 70}, {0, 0, 100, 100}, {20, 30, 60, 70}},
        {{-50, -50, -10, -10}, {0, 0, 100, 100}, {0, 0, 0, 0}},
        {{10, 50, 20, 5}, {0, 0, 100, 100}, {10, 50, 20, 50}},
    };
    for (const Case& c : cases) {
        RECT r = c.rect;
        // ClipRect returns 0 in every case, including the empty results.
        EXPECT_EQ(KyLib::ClipRect(&r, &c.clip), 0);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
}

}  // namespace
