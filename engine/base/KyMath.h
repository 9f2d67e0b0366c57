#pragma once
// The engine's small linear-algebra kit: 3-vectors and 4 x 4 matrices in
// single and double precision, and rectangle clipping. Matrices are stored
// row by row and multiply row vectors from the right (v' = v x M, the
// translation in the fourth row); a product A x B applies A first. The
// camera matrices follow the left-handed conventions: view space looks along
// +z and projection maps depth to 0..1.
#include <cstdint>

#include "win/types.h"

namespace KyLib {

struct Vec3F {
    float x, y, z;
};
struct Vec3D {
    double x, y, z;
};
struct Mat4F {
    float m[4][4];
};
struct Mat4D {
    double m[4][4];
};
// a x + b y + c z + d = 0 with (a, b, c) of unit length.
struct PlaneD {
    double a, b, c, d;
};

// The screen size that the default projection aspect comes from: height /
// width when both are non-zero, else 0.75.
struct ProjectionAspectSizeRecord {
    int32_t width;
    int32_t height;
};
extern ProjectionAspectSizeRecord ProjectionAspectSize;

extern const Mat4F IdentityMatrixF;
extern const Mat4D IdentityMatrixD;

int MatrixD2F(Mat4F* out, const Mat4D* in);
int MatrixF2D(Mat4D* out, const Mat4F* in);
int SetIdentityMatrixF(Mat4F* out);
int SetIdentityMatrixD(Mat4D* out);
// -1, leaving out unchanged, when the determinant's magnitude is below 1e-7.
int InvertMatrix64(Mat4D* out, const Mat4D* in);
// out = a x b; nothing is stored for a null out. out may be a or b.
int MulMatrix32(Mat4F* out, const Mat4F* a, const Mat4F* b);
int MulMatrix64(Mat4D* out, const Mat4D* a, const Mat4D* b);
int TransposeMatrix32(Mat4F* out, const Mat4F* in);
// The view matrix from eye towards target; no test for degenerate input
// (NaNs and infinities come out).
int LookAtMatrix64(Mat4D* out, const Vec3D* eye, const Vec3D* target, const Vec3D* up);
// An aspect (height / width) below 0 takes the default. -1 when far and near
// are closer than 1e-4 (and, for the perspective, when sin(fov / 2) is
// below 1e-4 in magnitude).
int OrthoMatrix64(Mat4D* out, double height, double nearZ, double farZ, double aspect);
int PerspectiveMatrix64(Mat4D* out, double fieldOfView, double nearZ, double farZ, double aspect);
// Maps -1..1 onto the screen around the centre, y pointing down.
int ViewportMatrix64(Mat4D* out, double centreX, double centreY, double width, double height);
void PlaneFromPointNormal64(PlaneD* out, const Vec3D* point, const Vec3D* normal);
void SetProjectionAspectSource(int32_t width, int32_t height);
// The default projection aspect.
double ProjectionAspectDefault();

// (-1, -1, -1) when the squared length is below 1e-7.
Vec3F NormalizeVec32(Vec3F v);
// 0 when the squared length is below 1e-7.
float LengthVec32(Vec3F v);
float DotVec32(Vec3F a, Vec3F b);
int NormalizeVec64(Vec3D* out, const Vec3D* in);
int CrossVec64(Vec3D* out, const Vec3D* a, const Vec3D* b);
int SubVec64(Vec3D* out, const Vec3D* a, const Vec3D* b);
// (x, y, z, w) x M: the first three results to out, the fourth to outW.
int TransformVec4x64(Vec3D* out, double* outW, const Vec3D* in, double w, const Mat4D* m);
// (x, y, z, 1) x M.
int TransformVec32(Vec3F* out, const Vec3F* in, const Mat4F* m);
// (x, y, z) x the upper 3 x 3 part of M.
int TransformVecNoMove32(Vec3F* out, const Vec3F* in, const Mat4F* m);

// Keeps the rectangle inside the clip rectangle, never inverted; it is empty
// when the two do not overlap.
int ClipRect(RECT* rect, const RECT* clip);

}  // namespace KyLib
