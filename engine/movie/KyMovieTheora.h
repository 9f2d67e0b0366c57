#pragma once
// The Ogg Theora movie decoder: one scan of the file at open builds the page
// table, the key-frame flags and the map from time frames to data frames;
// a decode thread then keeps a stock of decoded YUV pictures just ahead of
// the shown frame, which the main thread converts into an X8R8G8B8 image.
#include <cstdint>

#include <ogg/ogg.h>
#include <theora/theora.h>

#include "base/KyLock.h"
#include "file/KyStream.h"
#include "image/KyBaseImage.h"

namespace KyLib {

struct TheoraPageEntry {
    int32_t offset;        // file offset of the page start
    int32_t framesBefore;  // data frames before the page
    int32_t flag;          // always 0
    int32_t packets;       // data packets completed on the page
};

struct TheoraStockEntry {
    int32_t used;
    int32_t dataFrame;
    uint8_t* planes[3];  // Y, U, V
    int32_t yWidth, yHeight, yStride;
    int32_t chromaWidth, chromaHeight, chromaStride;
};

struct TheoraDecoder {
    LockRecord lock;
    int32_t threadState;  // 0 idle, 1 decoding, 2 seeking, 3 ended, 4 paused
    int32_t pauseRequest;
    int32_t endRequest;
    int32_t seekPending;
    int32_t running;
    int32_t seekTarget;
    int32_t endOfData;
    int32_t idleSince;
    ThreadRecord thread;
    StreamFunctionTable functions;
    void* stream;
    ogg_sync_state sync;
    ogg_page page;
    ogg_stream_state streamState;
    ogg_packet packet;
    theora_info info;
    theora_comment comment;
    theora_state state;
    int32_t streamInitialised;
    int32_t decoderInitialised;
    int32_t serialNumber;
    TheoraPageEntry* pages;
    int32_t pageCount, pageCapacity;
    int32_t* timeFrameMap;
    int32_t timeMapCapacity;
    uint8_t* keyFrames;
    int32_t keyFrameCapacity;
    int64_t dataFrameCount;
    int32_t timeFrameCount;
    int32_t currentTimeFrame;
    int32_t currentDataFrame;
    int32_t decoderPosition;
    int32_t headerCount;
    TheoraStockEntry* stock;
    int32_t stockSize;
    BaseImage frameImage;
    int32_t imageValid;
    int32_t noSurface;
    int32_t surfaceExists;
    int32_t surfaceLost;
    uint32_t surfaceFourCC;
    int32_t surfaceValid;
    void** surfaceSlot;
    void* surface;
};

struct TheoraStreamInfo {
    double fps;
    int32_t timeFrameCount;
    int32_t width, height;
};

TheoraDecoder* TheoraStreamOpen(const StreamFunctionTable* functions, void* stream, int stockSize, int noSurface,
                                int async);
int TheoraStreamDescribe(TheoraDecoder* decoder, TheoraStreamInfo* out);
int TheoraStreamCurrentFrame(TheoraDecoder* decoder);
BaseImage* TheoraStreamFrameImage(TheoraDecoder* decoder);
int TheoraStreamAdvanceFrames(TheoraDecoder* decoder, int count);
int TheoraStreamSeekFrame(TheoraDecoder* decoder, int timeFrame);
int TheoraStreamFetchFrame(TheoraDecoder* decoder, int wantImage, int wantSurface, int async);
void* TheoraStreamGetSurface(TheoraDecoder* decoder);
int TheoraStreamDisableSurface(TheoraDecoder* decoder);
int TheoraStreamRecreateSurface(TheoraDecoder* decoder, int mainThread);
int TheoraStreamClose(TheoraDecoder* decoder);

// Converts one stock picture into an X8R8G8B8 image of at least its luma
// size: integer tables on 2 x 2 blocks for 4:2:0, the float formula for any
// other chroma layout.
void TheoraPictureToXrgb(const TheoraStockEntry* picture, BaseImage* image);

}  // namespace KyLib
