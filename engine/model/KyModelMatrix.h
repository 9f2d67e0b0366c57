#pragma once
// The compact 3x4 matrix form of model frames: three rows of four, row r
// giving output component r of a transformed point (the transpose of the
// first three columns of the engine's row-vector 4x4 matrices). Frames hold
// it in doubles in the graphics core's double-matrix mode, else in floats.
#include "base/KyMath.h"
#include "model/KyModel.h"

namespace KyLib {

using Mat34D = double[3][4];
using Mat34F = float[3][4];

// Non-zero while model matrices are held in doubles.
int ModelDoubleMatrixMode();

float (*Mat34DoubleToFloat(Mat34F out, const Mat34D in))[4];
void Mat34FloatToMat44(Mat4F* out, const Mat34F in);
// From the form of the current mode.
void Mat34ToMat44(Mat4F* out, const ModelMatrixRecord* in);
double (*Mat44DoubleToMat34Double(Mat34D out, const Mat4D* in))[4];
// out = a applied first, then b (the row-vector product a x b). out may be
// either input.
void Mat34DoubleMultiply(Mat34D out, const Mat34D a, const Mat34D b);
// A point through a 3x4 form of the current mode, rounded to float.
Vec3F Mat34TransformPoint(const ModelMatrixRecord* m, float x, float y, float z);

// Set in double mode while a shadow map is in a use slot: matrices for the
// shaders are then only converted to floats.
int ModelShadowFlag();
// The float rows of a frame or bone matrix for the vertex constants: as
// stored, converted, or (double mode without the shadow flag) combined with
// the view in doubles, the caller then drawing with an identity view.
void ModelMatrixRowsForShader(const ModelMatrixRecord* m, int shadow, float out[3][4]);
// A mesh's outline width, raised so that it covers at least the material's
// minimum number of pixels (1.125 when it has none) at the frame's origin.
float ModelOutlineWidth(const ModelMesh* mesh);

}  // namespace KyLib
