/*
 * Implements the header's vector, matrix, camera and rectangle routines on row-major matrices that
 * multiply row vectors from the right. Routines that combine or transform matrices and vectors
 * build the result in a local before storing it, so out may alias an input. LookAtMatrix64 builds
 * its axes with SubVec64, CrossVec64 and the local Unit helper. The projections take a negative
 * aspect from the shared ProjectionAspectSize record through ProjectionAspectDefault. Most
 * routines return 0; InvertMatrix64 and the projections return -1 on degenerate input before
 * writing anything.
 */
#include "base/KyMath.h"

#include <cmath>

namespace KyLib {

// Zero until SetProjectionAspectSource runs, which makes ProjectionAspectDefault return 0.75.
constinit ProjectionAspectSizeRecord ProjectionAspectSize{0, 0};

const Mat4F IdentityMatrixF = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
const Mat4D IdentityMatrixD = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

namespace {

template <class Mat>
void Multiply(Mat* out, const Mat* a, const Mat* b)
{
    // Summing into a local lets out be a or b; writing out->m directly would overwrite entries
    // that later sums still read.
    Mat product;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            product.m[i][j] =
                a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] + a->m[i][3] * b->m[3][j];
    *out = product;
}

// Determinant of the 3 x 3 minor that leaves out row r and column c.
double Minor3(const Mat4D& a, int r, int c)
{
    int rows[3], cols[3];
    // Lists the kept rows and columns in order, e.g. r = 1 gives rows 0, 2, 3, so e(i, j) reads
    // the minor as a plain 3 x 3 matrix.
    for (int i = 0, n = 0; i < 4; ++i)
        if (i != r) rows[n++] = i;
    for (int j = 0, n = 0; j < 4; ++j)
        if (j != c) cols[n++] = j;
    auto e = [&](int i, int j) { return a.m[rows[i]][cols[j]]; };
    return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) - e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
           e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

double Dot(const Vec3D& a, const Vec3D& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vec3D Scaled(const Vec3D& v, double s) { return Vec3D{v.x * s, v.y * s, v.z * s}; }

Vec3D Unit(const Vec3D& v) { return Scaled(v, 1.0 / std::sqrt(Dot(v, v))); }

double AspectOrDefault(double aspect) { return aspect < 0 ? ProjectionAspectDefault() : aspect; }

int32_t Clamp(int32_t value, int32_t low, int32_t high)
{
    if (value > high) return high;
    if (value < low) return low;
    return value;
}

}  // namespace

int MatrixD2F(Mat4F* out, const Mat4D* in)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out->m[i][j] = static_cast<float>(in->m[i][j]);
    return 0;
}

int MatrixF2D(Mat4D* out, const Mat4F* in)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out->m[i][j] = in->m[i][j];
    return 0;
}

int SetIdentityMatrixF(Mat4F* out)
{
    *out = IdentityMatrixF;
    return 0;
}

int SetIdentityMatrixD(Mat4D* out)
{
    *out = IdentityMatrixD;
    return 0;
}

int InvertMatrix64(Mat4D* out, const Mat4D* in)
{
    const Mat4D a = *in;
    // Expansion along the first row: the same sum as the 24 signed products.
    double det = 0;
    for (int j = 0; j < 4; ++j) det += ((j & 1) ? -1 : 1) * a.m[0][j] * Minor3(a, 0, j);
    // The threshold is absolute, not scaled to the entries: a uniform scale of 0.01 has
    // determinant 1e-8 and is rejected.
    if (det > -1e-7 && det < 1e-7) return -1;
    // The adjugate: element (i, j) is the cofactor of (j, i).
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out->m[i][j] = (((i + j) & 1) ? -1 : 1) * Minor3(a, j, i) / det;
    return 0;
}

int MulMatrix32(Mat4F* out, const Mat4F* a, const Mat4F* b)
{
    if (out) Multiply(out, a, b);
    return 0;
}

int MulMatrix64(Mat4D* out, const Mat4D* a, const Mat4D* b)
{
    if (out) Multiply(out, a, b);
    return 0;
}

int TransposeMatrix32(Mat4F* out, const Mat4F* in)
{
    const Mat4F a = *in;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out->m[i][j] = a.m[j][i];
    return 0;
}

int LookAtMatrix64(Mat4D* out, const Vec3D* eye, const Vec3D* target, const Vec3D* up)
{
    Vec3D d, r, u;
    SubVec64(&d, target, eye);
    CrossVec64(&r, up, &d);
    CrossVec64(&u, &d, &r);
    const Vec3D axes[3] = {Unit(r), Unit(u), Unit(d)};
    // Each axis fills a column, so a row vector times the matrix yields its dot products with r, u
    // and d; the fourth row subtracts the eye's dot products, placing the eye at the origin.
    for (int c = 0; c < 3; ++c) {
        out->m[0][c] = axes[c].x;
        out->m[1][c] = axes[c].y;
        out->m[2][c] = axes[c].z;
        out->m[3][c] = -Dot(axes[c], *eye);
    }
    out->m[0][3] = out->m[1][3] = out->m[2][3] = 0;
    out->m[3][3] = 1;
    return 0;
}

int OrthoMatrix64(Mat4D* out, double height, double nearZ, double farZ, double aspect)
{
    if (std::fabs(farZ - nearZ) < 1e-4) return -1;
    aspect = AspectOrDefault(aspect);
    *out = Mat4D{};
    // height / aspect is the width because aspect is height / width: height 2 and aspect 0.75 give
    // m[0][0] = 0.75.
    out->m[0][0] = 2 / (height / aspect);
    out->m[1][1] = 2 / height;
    // With the next line, z = nearZ maps to 0 and z = farZ to 1: near 1 and far 11 give z' = z /
    // 10 - 0.1.
    out->m[2][2] = 1 / (farZ - nearZ);
    out->m[3][2] = nearZ / (nearZ - farZ);
    out->m[3][3] = 1;
    return 0;
}

int PerspectiveMatrix64(Mat4D* out, double fieldOfView, double nearZ, double farZ, double aspect)
{
    const double s = std::sin(fieldOfView / 2);
    if (std::fabs(farZ - nearZ) < 1e-4 || std::fabs(s) < 1e-4) return -1;
    aspect = AspectOrDefault(aspect);
    // k is the cotangent of half the field of view: pi / 2 gives k = 1, so a point with y = z
    // lands on the top clip edge after the divide by w.
    const double k = std::cos(fieldOfView / 2) / s;
    *out = Mat4D{};
    out->m[0][0] = k * aspect;
    out->m[1][1] = k;
    // m[2][3] = 1 below copies view z into w; after the divide, z = nearZ gives depth 0 and z =
    // farZ gives 1.
    out->m[2][2] = farZ / (farZ - nearZ);
    out->m[3][2] = -out->m[2][2] * nearZ;
    out->m[2][3] = 1;
    return 0;
}

int ViewportMatrix64(Mat4D* out, double centreX, double centreY, double width, double height)
{
    *out = Mat4D{};
    out->m[0][0] = width / 2;
    // Negative so that y = 1 lands at centreY - height / 2, the top, and y grows downwards on
    // screen.
    out->m[1][1] = -height / 2;
    out->m[2][2] = 1;
    out->m[3][3] = 1;
    out->m[3][0] = centreX;
    out->m[3][1] = centreY;
    return 0;
}

void PlaneFromPointNormal64(PlaneD* out, const Vec3D* point, const Vec3D* normal)
{
    const Vec3D n = Unit(*normal);
    *out = PlaneD{n.x, n.y, n.z, -Dot(n, *point)};
}

void SetProjectionAspectSource(int32_t width, int32_t height)
{
    ProjectionAspectSize.width = width;
    ProjectionAspectSize.height = height;
}

double ProjectionAspectDefault()
{
    // Copied to a local so the zero test and the division see one pair; 640 x 480 gives 0.75, the
    // same as the fallback.
    const ProjectionAspectSizeRecord size = ProjectionAspectSize;
    if (size.width == 0 || size.height == 0) return 0.75;
    return static_cast<double>(size.height) / size.width;
}

Vec3F NormalizeVec32(Vec3F v)
{
    const float squared = v.x * v.x + v.y * v.y + v.z * v.z;
    if (squared < 1e-7f) return Vec3F{-1, -1, -1};
    const float length = std::sqrt(squared);
    return Vec3F{v.x / length, v.y / length, v.z / length};
}

float LengthVec32(Vec3F v)
{
    const float squared = v.x * v.x + v.y * v.y + v.z * v.z;
    return squared < 1e-7f ? 0.0f : std::sqrt(squared);
}

float DotVec32(Vec3F a, Vec3F b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

int NormalizeVec64(Vec3D* out, const Vec3D* in)
{
    *out = Unit(*in);
    return 0;
}

int CrossVec64(Vec3D* out, const Vec3D* a, const Vec3D* b)
{
    *out = Vec3D{a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
    return 0;
}

int SubVec64(Vec3D* out, const Vec3D* a, const Vec3D* b)
{
    *out = Vec3D{a->x - b->x, a->y - b->y, a->z - b->z};
    return 0;
}

int TransformVec4x64(Vec3D* out, double* outW, const Vec3D* in, double w, const Mat4D* m)
{
    const Vec3D v = *in;
    double r[4];
    // With w = 0 the fourth row drops out, so only the upper 3 x 3 part applies, as for
    // directions.
    for (int j = 0; j < 4; ++j) r[j] = v.x * m->m[0][j] + v.y * m->m[1][j] + v.z * m->m[2][j] + w * m->m[3][j];
    *out = Vec3D{r[0], r[1], r[2]};
    *outW = r[3];
    return 0;
}

int TransformVec32(Vec3F* out, const Vec3F* in, const Mat4F* m)
{
    const Vec3F v = *in;
    float r[3];
    for (int j = 0; j < 3; ++j) r[j] = v.x * m->m[0][j] + v.y * m->m[1][j] + v.z * m->m[2][j] + m->m[3][j];
    *out = Vec3F{r[0], r[1], r[2]};
    return 0;
}

int TransformVecNoMove32(Vec3F* out, const Vec3F* in, const Mat4F* m)
{
    const Vec3F v = *in;
    float r[3];
    for (int j = 0; j < 3; ++j) r[j] = v.x * m->m[0][j] + v.y * m->m[1][j] + v.z * m->m[2][j];
    *out = Vec3F{r[0], r[1], r[2]};
    return 0;
}

int ClipRect(RECT* rect, const RECT* clip)
{
    // Collapsing inverted edges first keeps right at or above left after the equal clamps; rect 0,
    // 0, 50, 50 against clip 100, 100, 200, 200 becomes 100 on all edges, an empty rectangle.
    if (rect->right < rect->left) rect->right = rect->left;
    if (rect->bottom < rect->top) rect->bottom = rect->top;
    rect->bottom = Clamp(rect->bottom, clip->top, clip->bottom);
    rect->top = Clamp(rect->top, clip->top, clip->bottom);
    rect->right = Clamp(rect->right, clip->left, clip->right);
    rect->left = Clamp(rect->left, clip->left, clip->right);
    return 0;
}

}  // namespace KyLib
