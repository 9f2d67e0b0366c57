/*
 * Declares the conversion side of the compression manager: opaque driver, stream and object
 * handles, its result codes and flags, the packed MPEG layer-3 format record and the stream
 * header. A caller sizes a destination format with acmMetrics, lets acmFormatSuggest fill it in,
 * and opens a stream between the two formats. It then asks acmStreamSize for buffer sizes,
 * prepares a header over its buffers, converts through it, and unprepares it before closing.
 */
#pragma once
// The Audio Compression Manager: conversion streams from compressed wave
// formats (ADPCM, G.711, MPEG audio) to 16-bit PCM.
#include "types.h"
#include "wave.h"
#include "winmm.h"

#define WAVE_FORMAT_ADPCM 0x0002
#define WAVE_FORMAT_ALAW 0x0006
#define WAVE_FORMAT_MULAW 0x0007
#define WAVE_FORMAT_IMA_ADPCM 0x0011
#define WAVE_FORMAT_MPEGLAYER3 0x0055

typedef struct HACMDRIVER__* HACMDRIVER;
typedef struct HACMSTREAM__* HACMSTREAM;
typedef struct HACMOBJ__* HACMOBJ;
typedef struct WAVEFILTER WAVEFILTER;

#define ACMERR_BASE 512u
#define ACMERR_NOTPOSSIBLE (ACMERR_BASE + 0)
#define ACMERR_UNPREPARED (ACMERR_BASE + 2)
#define MMSYSERR_INVALHANDLE 5u
#define MMSYSERR_NOMEM 7u

// The metric's value is the size in bytes of the largest format record, which is the size to give
// the destination of acmFormatSuggest.
#define ACM_METRIC_MAX_SIZE_FORMAT 50u
#define ACM_FORMATSUGGESTF_WFORMATTAG 0x00010000u
#define ACM_STREAMOPENF_NONREALTIME 0x00000004u
#define ACM_STREAMCONVERTF_BLOCKALIGN 0x00000004u
#define ACM_STREAMSIZEF_SOURCE 0x00000000u
#define ACM_STREAMSIZEF_DESTINATION 0x00000001u
#define ACMSTREAMHEADER_STATUSF_DONE 0x00010000u
#define ACMSTREAMHEADER_STATUSF_PREPARED 0x00020000u

#pragma pack(push, 1)
struct MPEGLAYER3WAVEFORMAT {
    WAVEFORMATEX wfx;
    WORD wID;
    DWORD fdwFlags;
    WORD nBlockSize;
    WORD nFramesPerBlock;
    WORD nCodecDelay;
};
#pragma pack(pop)
// Packing keeps fdwFlags from being padded: an 18-byte WAVEFORMATEX plus the 12 extra bytes (2 + 4
// + 2 + 2 + 2) make 30.
static_assert(sizeof(MPEGLAYER3WAVEFORMAT) == 30, "the MPEG layer-3 format record is 30 bytes");
#define MPEGLAYER3_ID_MPEG 1
#define MPEGLAYER3_WFX_EXTRA_BYTES 12

struct ACMSTREAMHEADER {
    DWORD cbStruct;
    DWORD fdwStatus;
    DWORD_PTR dwUser;
    BYTE* pbSrc;
    DWORD cbSrcLength;
    DWORD cbSrcLengthUsed;
    DWORD_PTR dwSrcUser;
    BYTE* pbDst;
    DWORD cbDstLength;
    DWORD cbDstLengthUsed;
    DWORD_PTR dwDstUser;
    DWORD dwReservedDriver[10];
};

MMRESULT acmMetrics(HACMOBJ object, UINT metric, LPVOID value);
MMRESULT acmFormatSuggest(HACMDRIVER driver, WAVEFORMATEX* source, WAVEFORMATEX* destination, DWORD destinationSize,
                          DWORD flags);
MMRESULT acmStreamOpen(HACMSTREAM* stream, HACMDRIVER driver, WAVEFORMATEX* source, WAVEFORMATEX* destination,
                       WAVEFILTER* filter, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT acmStreamClose(HACMSTREAM stream, DWORD flags);
// With ACM_STREAMSIZEF_SOURCE the input counts source bytes and output receives the destination
// bytes they need; ACM_STREAMSIZEF_DESTINATION turns this around.
MMRESULT acmStreamSize(HACMSTREAM stream, DWORD input, DWORD* output, DWORD flags);
MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags);
MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags);
MMRESULT acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags);
