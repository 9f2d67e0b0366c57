#pragma once
// GDI fonts: logical fonts, text metrics, glyph bitmaps, glyph indexes,
// family enumeration and text drawn into DIB sections. Fonts are selected
// into memory device contexts (CreateCompatibleDC) with SelectObject and
// deleted with DeleteObject.
#include <string>

#include "gdi_dib.h"

struct HFONT__;
typedef HFONT__* HFONT;

#define LF_FACESIZE 32
#define LF_FULLFACESIZE 64

#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define SHIFTJIS_CHARSET 128
#define HANGUL_CHARSET 129
#define GB2312_CHARSET 134
#define CHINESEBIG5_CHARSET 136

#define FW_NORMAL 400
#define FW_BOLD 700
#define NONANTIALIASED_QUALITY 3
#define FIXED_PITCH 1

struct LOGFONTW {
    LONG lfHeight;  // > 0: cell height, < 0: character (em) height, 0: default
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
};

struct TEXTMETRICW {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    WCHAR tmFirstChar;
    WCHAR tmLastChar;
    WCHAR tmDefaultChar;
    WCHAR tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};

struct FIXED {
    WORD fract;
    int16_t value;
};
struct MAT2 {
    FIXED eM11, eM12, eM21, eM22;
};
struct GLYPHMETRICS {
    UINT gmBlackBoxX;
    UINT gmBlackBoxY;
    POINT gmptGlyphOrigin;  // left of the box, and its top above the baseline
    int16_t gmCellIncX;
    int16_t gmCellIncY;
};

#define GGO_METRICS 0
#define GGO_BITMAP 1
#define GGO_GRAY2_BITMAP 4
#define GGO_GRAY4_BITMAP 5
#define GGO_GRAY8_BITMAP 6
#define GGO_GLYPH_INDEX 0x80
#define GDI_ERROR 0xFFFFFFFFu

struct GCP_RESULTSW {
    DWORD lStructSize;
    WCHAR* lpOutString;
    UINT* lpOrder;
    int* lpDx;
    int* lpCaretPos;
    char* lpClass;
    WCHAR* lpGlyphs;
    UINT nGlyphs;
    int nMaxFit;
};
#define GCP_GLYPHSHAPE 0x10

struct ENUMLOGFONTEXW {
    LOGFONTW elfLogFont;
    WCHAR elfFullName[LF_FULLFACESIZE];
    WCHAR elfStyle[LF_FACESIZE];
    WCHAR elfScript[LF_FACESIZE];
};
#define TRUETYPE_FONTTYPE 4
// The first argument points at an ENUMLOGFONTEXW.
typedef int(CALLBACK* FONTENUMPROCW)(const LOGFONTW* font, const TEXTMETRICW* metrics, DWORD type, LPARAM param);

#define TRANSPARENT 1
#define OPAQUE 2

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, const WCHAR* faceName);
HFONT CreateFontIndirectW(const LOGFONTW* font);
// Metrics of the font selected into the context (a default font when none).
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);
// GGO_BITMAP: 1 bit a pixel, most significant bit leftmost; GRAY4 levels
// 0..16, GRAY8 levels 0..64; rows padded to 4 bytes. Returns the size of the
// bitmap (0 for a glyph without pixels), or GDI_ERROR. With no buffer only
// the size and metrics are given.
DWORD GetGlyphOutlineW(HDC dc, UINT character, UINT format, GLYPHMETRICS* metrics, DWORD bufferSize, void* buffer,
                       const MAT2* matrix);
// With GCP_GLYPHSHAPE: the glyph index of each character in lpGlyphs.
DWORD GetCharacterPlacementW(HDC dc, const WCHAR* text, int count, int maxExtent, GCP_RESULTSW* results, DWORD flags);
BOOL GetTextExtentPoint32W(HDC dc, const WCHAR* text, int count, SIZE* size);
// Draws into the 8-bit DIB section selected into the context: pixels of the
// glyphs get the text colour's red value, the rest of the text's box (opaque
// mode) the background's.
BOOL TextOutW(HDC dc, int x, int y, const WCHAR* text, int count);
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF SetBkColor(HDC dc, COLORREF colour);
int SetBkMode(HDC dc, int mode);
// Calls the procedure once per installed scalable family that matches the
// face name (all when empty) and character set; stops when it returns 0.
int EnumFontFamiliesExW(HDC dc, LOGFONTW* font, FONTENUMPROCW procedure, LPARAM param, DWORD flags);

namespace KyPlatform {
// Hooks for the device-context code: true when the object is a font.
bool FontIs(HGDIOBJ object);
// Selects a font into a memory context; returns the previous one.
HGDIOBJ FontSelect(HDC dc, HGDIOBJ font);
void FontDcForget(HDC dc);
// Deletes a font; false for anything else (and for the stock font).
bool FontDelete(HGDIOBJ object);
// The file the font's face was loaded from (empty when none), for tests.
std::string FontFilePath(HFONT font);
// The DIB section selected into a memory context, or null.
HBITMAP DcSelectedBitmap(HDC dc);
}  // namespace KyPlatform
