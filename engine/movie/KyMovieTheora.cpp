// The Ogg Theora movie decoder over libogg and libtheora's decoding
// interface: open and index, the decode thread with its picture stock,
// seeking, advancing, fetching and conversion of the shown frame.
#include "movie/KyMovieTheora.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/KyClock.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphics.h"
#include "image/KyYuv.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"

namespace KyLib {

namespace {

// Bytes asked of the stream per read into the Ogg sync buffer.
constexpr uint32_t kReadChunk = 4096;
// Entries added each time the page, key-frame or time-frame table grows.
constexpr int kTableStep = 1000;

// Packs four characters with the first in the lowest byte, the layout of Direct3D FourCC format
// codes.
constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
// The surface formats, in the order they are tried.
constexpr uint32_t kYv12 = FourCC('Y', 'V', '1', '2'), kYuy2 = FourCC('Y', 'U', 'Y', '2'),
                   kUyvy = FourCC('U', 'Y', 'V', 'Y');
constexpr uint32_t kSurfaceFormats[3] = {kYv12, kYuy2, kUyvy};

// The lock guards the fields shared between callers and the decode thread: the thread states,
// requests, current frames, stock flags and validity flags.
void Enter(TheoraDecoder* d) { KY_LOCK_ENTER(&d->lock); }
void Leave(TheoraDecoder* d) { LockLeave(&d->lock); }

// Reads up to 4096 bytes into the sync state: the count read, 0 at the end.
uint32_t FeedSync(TheoraDecoder* d)
{
    // ogg_sync_buffer hands out room for at least kReadChunk bytes at the end of the sync buffer.
    char* buffer = ogg_sync_buffer(&d->sync, kReadChunk);
    if (!buffer) return 0;
    const uint32_t got = d->functions.read(buffer, 1, kReadChunk, d->stream);
    // Only the bytes actually read are marked valid, so a short read near the end of the file adds
    // just those bytes.
    ogg_sync_wrote(&d->sync, static_cast<long>(got));
    return got;
}

// Grows a table by kTableStep entries when it is full.
template <typename T>
bool Reserve(T** table, int32_t* capacity, int64_t needed)
{
    // An index equal to the capacity needs growth: with capacity 1000, index 999 fits and index
    // 1000 grows the table to 2000.
    if (needed < *capacity) return true;
    if (*capacity > INT32_MAX - kTableStep) return false;
    const int32_t grown = *capacity + kTableStep;
    void* block = KY_REALLOC(*table, sizeof(T) * static_cast<size_t>(grown));
    // On failure the old table and capacity are left untouched, so the caller still owns and frees
    // the old block.
    if (!block) return false;
    *table = static_cast<T*>(block);
    *capacity = grown;
    return true;
}

void ResetReading(TheoraDecoder* d, int64_t offset)
{
    // Buffered bytes and partial packets are dropped before the seek so that the next page comes
    // whole from the new offset.
    ogg_sync_reset(&d->sync);
    ogg_stream_reset(&d->streamState);
    d->functions.seek(d->stream, offset, kStreamSeekSet);
}

// Takes the next packet of the Theora stream, reading and handing in pages
// as needed: 1, or 0 at the end of the file.
int NextPacket(TheoraDecoder* d)
{
    for (;;) {
        const int got = ogg_stream_packetout(&d->streamState, &d->packet);
        if (got == 1) return 1;
        // A negative result reports a hole in the packet sequence; the loop asks again instead of
        // treating it as the end.
        if (got < 0) continue;  // a gap: take the next one
        while (ogg_sync_pageout(&d->sync, &d->page) != 1) {
            // When no more bytes come, one last pageout is tried so that a page completed by the
            // final read is still used.
            if (FeedSync(d) == 0 || d->functions.eof(d->stream)) {
                if (ogg_sync_pageout(&d->sync, &d->page) == 1) break;
                return 0;
            }
        }
        // ogg_stream_pagein refuses pages whose serial number differs from the stream state's, so
        // pages of other streams in the file are dropped here.
        ogg_stream_pagein(&d->streamState, &d->page);
    }
}

// Reads the next n data packets, decoding from the last key frame but one in
// that range on: 1 when the last packet was a key frame, 0 when not, -1 at
// the end of the file.
int SkipPackets(TheoraDecoder* d, int n)
{
    // Finds the last two key frames among frames decoderPosition+1 to decoderPosition+n. With
    // decoderPosition 9, n 20 and key frames 12 and 24, lastKey is 24 and keyBefore 12.
    int lastKey = -1, keyBefore = -1;
    for (int i = 1; i <= n; ++i) {
        const int64_t frame = static_cast<int64_t>(d->decoderPosition) + i;
        if (frame >= 0 && frame < d->dataFrameCount && d->keyFrames[frame]) {
            keyBefore = lastKey;
            lastKey = static_cast<int>(frame);
        }
    }
    int key = 0;
    for (int i = 0; i < n; ++i) {
        int kind;
        // Packets that are not Theora data, such as header packets met again after a rewind, are
        // passed over without counting as a frame.
        do {
            if (!NextPacket(d)) return -1;
            kind = theora_packet_iskeyframe(&d->packet);
        } while (kind < 0);
        key = kind;
        const int frame = d->decoderPosition + 1;
        // Packets before keyBefore are read but not decoded: in the example frames 10 and 11 are
        // skipped and frames 12 to 29 go into the decoder. With fewer than two key frames in range
        // every packet is decoded.
        if (!(keyBefore >= 0 && frame < keyBefore)) theora_decode_packetin(&d->state, &d->packet);
        // Handing on the granule position keeps the decoder's frame count right even when packets
        // were skipped.
        if (d->packet.granulepos >= 0) {
            ogg_int64_t granule = d->packet.granulepos;
            theora_control(&d->state, TH_DECCTL_SET_GRANPOS, &granule, sizeof granule);
        }
        // On an early -1 return decoderPosition stays at the last frame actually read.
        d->decoderPosition = frame;
    }
    // Reports the kind of the last packet read only; key frames earlier in the range do not count.
    return key == 1 ? 1 : 0;
}

int StockFind(const TheoraDecoder* d, int dataFrame)
{
    // A linear search over the used entries: the stock index holding dataFrame, or -1.
    for (int i = 0; i < d->stockSize; ++i)
        if (d->stock[i].used && d->stock[i].dataFrame == dataFrame) return i;
    return -1;
}

// Copies the decoder's picture into a stock entry, reshaping its planes.
bool StorePicture(TheoraDecoder* d, TheoraStockEntry* entry)
{
    yuv_buffer yuv{};
    // A nonzero result means the decoder has no picture to give, and the entry is left as it was.
    if (theora_decode_YUVout(&d->state, &yuv) != 0) return false;
    const int shapes[3][3] = {{yuv.y_width, yuv.y_height, yuv.y_stride},
                              {yuv.uv_width, yuv.uv_height, yuv.uv_stride},
                              {yuv.uv_width, yuv.uv_height, yuv.uv_stride}};
    const int kept[3][3] = {{entry->yWidth, entry->yHeight, entry->yStride},
                            {entry->chromaWidth, entry->chromaHeight, entry->chromaStride},
                            {entry->chromaWidth, entry->chromaHeight, entry->chromaStride}};
    const unsigned char* sources[3] = {yuv.y, yuv.u, yuv.v};
    for (int p = 0; p < 3; ++p) {
        // A plane whose recorded width, height or stride differs from the decoder's is freed, to
        // be allocated again at the new size below.
        if (std::memcmp(shapes[p], kept[p], sizeof shapes[p]) != 0 && entry->planes[p]) {
            KY_FREE(entry->planes[p]);
            entry->planes[p] = nullptr;
        }
    }
    for (int p = 0; p < 3; ++p) {
        const int width = shapes[p][0], height = shapes[p][1], stride = shapes[p][2];
        // Rejects an empty plane, or a stride shorter than its row, before any copy.
        if (width <= 0 || height <= 0 || stride < width) return false;
        const size_t row = static_cast<size_t>(width);
        if (!entry->planes[p]) {
            entry->planes[p] = static_cast<uint8_t*>(KY_ALLOC(row * static_cast<size_t>(height)));
            if (!entry->planes[p]) return false;
        }
        // Copies row by row, leaving out the padding between the decoder's rows.
        for (int y = 0; y < height; ++y)
            std::memcpy(entry->planes[p] + row * static_cast<size_t>(y),
                        sources[p] + static_cast<ptrdiff_t>(y) * stride, row);
    }
    // The entry keeps its planes packed: the stride is the width.
    entry->yWidth = yuv.y_width, entry->yHeight = yuv.y_height, entry->yStride = yuv.y_width;
    // A false return above can leave some planes freed or reallocated while the entry still holds
    // its old shape; the caller then does not mark the entry used.
    entry->chromaWidth = yuv.uv_width, entry->chromaHeight = yuv.uv_height, entry->chromaStride = yuv.uv_width;
    return true;
}

// One pass of the decode thread: 2 when the thread must end.
int DecodeStep(TheoraDecoder* d)
{
    Enter(d);
    // State 3 acknowledges the end request; TheoraStreamClose waits for it before freeing anything
    // this thread touches.
    if (d->endRequest) {
        d->threadState = 3;
        Leave(d);
        return 2;
    }
    // State 4 acknowledges the pause; TheoraStreamSeekFrame waits for it before posting a seek, so
    // no decode is under way when the target changes.
    if (d->pauseRequest) {
        d->threadState = 4;
        Leave(d);
        SleepMilliseconds(1);
        return 0;
    }
    if (d->seekPending) {
        d->threadState = 2;
        const int target = d->seekTarget;
        // The lock is let go during the long reread, so callers are not blocked while it runs.
        Leave(d);
        // Every page's flag is 0, so reading restarts at the first page,
        // whose first data packet is a key frame.
        ResetReading(d, d->pages[0].offset);
        // Starting one frame before the first page's frames makes the skip end exactly on the
        // target: with framesBefore 0 and target 37, decoderPosition becomes -1 and 38 packets are
        // read, the last being frame 37.
        d->decoderPosition = d->pages[0].framesBefore - 1;
        const int skipped = SkipPackets(d, target - d->pages[0].framesBefore + 1);
        Enter(d);
        // The stocked pictures belong to the old position, so the whole stock is freed.
        for (int i = 0; i < d->stockSize; ++i) d->stock[i].used = 0;
        // The target is taken as the position even when the file ended early, in which case
        // endOfData marks that no more pictures follow.
        d->decoderPosition = target;
        d->seekPending = 0;
        d->endOfData = skipped < 0 ? 1 : 0;
        Leave(d);
        SleepMilliseconds(0);
        return 0;
    }
    // After the end of the data the thread waits for a seek.
    if (d->running && !d->endOfData) {
        const int current = d->currentDataFrame;
        const int64_t count = d->dataFrameCount;
        const int size = d->stockSize;
        for (int i = 0; i < size; ++i) {
            TheoraStockEntry& e = d->stock[i];
            if (!e.used) continue;
            if (e.dataFrame < current) {
                // Near the end of the data, frames at the start count as upcoming frames of the
                // next loop: with count 100, size 8 and current 96, entries for frames 0 to 4 are
                // kept.
                const bool wrapped = current + size >= count && e.dataFrame <= current + size - count;
                if (!wrapped) e.used = 0;
            } else if (e.dataFrame > current) {
                // Entries ahead of current are freed only when past both the decoder's position
                // and the stock's reach from current.
                if (e.dataFrame > d->decoderPosition && e.dataFrame > current + size) e.used = 0;
            }
        }
        int freeEntry = -1;
        for (int i = 0; i < size && freeEntry < 0; ++i)
            if (!d->stock[i].used) freeEntry = i;
        if (freeEntry < 0) {
            // A full stock without the current picture holds nothing that is needed now, so it is
            // emptied and decoding starts over toward current.
            if (StockFind(d, current) < 0) {
                for (int i = 0; i < size; ++i) d->stock[i].used = 0;
            } else if (d->threadState != 0) {
                d->threadState = 0;
                // idleSince is stamped only on entering state 0, so it marks when the stock first
                // became full.
                d->idleSince = static_cast<int32_t>(GetMillisecondClock());
            }
        } else {
            d->threadState = 1;
            const bool currentStocked = StockFind(d, current) >= 0;
            const bool positionStocked = StockFind(d, d->decoderPosition) >= 0;
            // The decoder moves on when its present picture is already stocked, or when it is
            // behind the current frame.
            if (positionStocked || d->decoderPosition < current) {
                // Behind an unstocked current frame the decoder jumps straight to it: at position
                // 10 with current 15, n is 5. Otherwise it moves one frame.
                const int n = !currentStocked && d->decoderPosition < current ? current - d->decoderPosition : 1;
                const int64_t next = d->decoderPosition + static_cast<int64_t>(n);
                Leave(d);
                int skipped;
                if (next < count) {
                    skipped = SkipPackets(d, n);
                } else {
                    // Past the last frame: read again from the first page
                    // up to and including the wrapped frame.
                    ResetReading(d, d->pages[0].offset);
                    d->decoderPosition = -1;
                    skipped = SkipPackets(d, static_cast<int>(next - count) + 1);
                }
                Enter(d);
                // Running out of file ends decoding until the next seek.
                if (skipped < 0) {
                    d->endOfData = 1;
                    Leave(d);
                    SleepMilliseconds(1);
                    return 0;
                }
            }
            // Stores the decoder's present picture unless it is already stocked or a seek arrived
            // while the lock was free.
            if (StockFind(d, d->decoderPosition) < 0 && !d->seekPending) {
                TheoraStockEntry* entry = &d->stock[freeEntry];
                // The entry is not yet marked used, so nothing else reads it while its planes are
                // written without the lock.
                Leave(d);
                const bool stored = StorePicture(d, entry);
                Enter(d);
                // A seek posted during the copy makes this picture stale, so the entry stays
                // unused.
                if (stored && !d->seekPending) {
                    entry->used = 1;
                    entry->dataFrame = d->decoderPosition;
                } else if (!stored) {
                    // A picture that cannot be kept ends decoding as the end
                    // of the data does, so that no fetch waits for it.
                    d->endOfData = 1;
                }
            }
        }
    }
    // After the end of the data, or once the stock has stayed full for 201 milliseconds or more,
    // each pass sleeps a millisecond; otherwise it only yields.
    const bool idle =
        d->endOfData || (d->threadState == 0 && static_cast<int32_t>(GetMillisecondClock()) - d->idleSince >= 201);
    Leave(d);
    SleepMilliseconds(idle ? 1 : 0);
    return 0;
}

void DecodeThread(ThreadRecord*, intptr_t argument)
{
    auto* d = reinterpret_cast<TheoraDecoder*>(argument);
    // Runs passes until the end request is acknowledged.
    while (DecodeStep(d) != 2) {}
}

int StartThread(TheoraDecoder* d)
{
    // The thread starts paused, in state 4, until the first TheoraStreamSeekFrame clears
    // pauseRequest together with posting its seek.
    d->pauseRequest = 1;
    d->threadState = 0;
    d->idleSince = static_cast<int32_t>(GetMillisecondClock());
    if (WorkerThreadCreate(&d->thread, DecodeThread, reinterpret_cast<intptr_t>(d)) < 0) {
        LogTextAddWide(u"Theora ムービーデコード用スレッドの作成に失敗しました\n");
        return -1;
    }
    while (WorkerThreadResume(&d->thread) == 0) SleepMilliseconds(0);
    return 0;
}

// Reads the three headers of the first Theora stream: 0, or -1.
int ReadHeaders(TheoraDecoder* d)
{
    bool headerPhase = true;
    // The first phase reads beginning-of-stream pages only; the first of them whose first packet
    // parses as a Theora header is chosen.
    while (headerPhase) {
        if (FeedSync(d) == 0) return -1;
        while (ogg_sync_pageout(&d->sync, &d->page) == 1) {
            // The first page that does not begin a stream ends that phase and goes to the chosen
            // stream; a page of another stream is refused by ogg_stream_pagein.
            if (!ogg_page_bos(&d->page)) {
                // No Theora stream was found among the beginning pages.
                if (d->headerCount == 0) return -1;
                ogg_stream_pagein(&d->streamState, &d->page);
                headerPhase = false;
                break;
            }
            if (d->headerCount != 0) continue;  // another stream's first page
            ogg_stream_state probe;
            ogg_stream_init(&probe, ogg_page_serialno(&d->page));
            ogg_stream_pagein(&probe, &d->page);
            ogg_packet packet;
            if (ogg_stream_packetout(&probe, &packet) == 1 &&
                theora_decode_header(&d->info, &d->comment, &packet) >= 0) {
                d->serialNumber = ogg_page_serialno(&d->page);
                d->headerCount = 1;
                // The probe's state is taken over by value, so it is not cleared here;
                // TheoraStreamClose clears it through streamInitialised.
                d->streamState = probe;
                d->streamInitialised = 1;
            } else {
                ogg_stream_clear(&probe);
            }
        }
    }
    // The two remaining Theora headers, the comment and the setup, follow as the next packets of
    // the chosen stream.
    while (d->headerCount < 3) {
        const int got = ogg_stream_packetout(&d->streamState, &d->packet);
        // A hole among the header packets fails the open.
        if (got < 0) return -1;
        if (got == 1) {
            if (theora_decode_header(&d->info, &d->comment, &d->packet) < 0) return -1;
            ++d->headerCount;
            continue;
        }
        if (ogg_sync_pageout(&d->sync, &d->page) == 1) {
            ogg_stream_pagein(&d->streamState, &d->page);
            continue;
        }
        if (FeedSync(d) == 0) return -1;
    }
    return 0;
}

// One pass over the whole file: the page table, the key-frame flags and the
// time-frame map. The time frame of a packet with a granule position is its
// frame index, the frame's start in units of 1 / fps.
int ScanFile(TheoraDecoder* d)
{
    // nextOffset sums page lengths, so pageStart is the byte offset of each page as long as no
    // bytes between pages were skipped.
    int64_t nextOffset = 0;
    int64_t pageStart = 0;
    bool newPage = false;
    int64_t timeFrame = 0;
    for (;;) {
        int got = ogg_sync_pageout(&d->sync, &d->page);
        if (got == 0) {
            if (FeedSync(d) == 0) break;
            continue;
        }
        if (got < 0) continue;  // skipped bytes: the offset follows the pages only
        pageStart = nextOffset;
        nextOffset += d->page.header_len + d->page.body_len;
        // Offsets are stored as int32_t, so a file whose pages run past that range is refused.
        if (nextOffset > INT32_MAX) return -1;
        newPage = true;
        // Pages of other streams still advance the offset but give no packets.
        if (ogg_page_serialno(&d->page) != d->serialNumber) continue;
        ogg_stream_pagein(&d->streamState, &d->page);
        for (;;) {
            const int out = ogg_stream_packetout(&d->streamState, &d->packet);
            if (out == 0) break;
            if (out < 0) continue;
            const int key = theora_packet_iskeyframe(&d->packet);
            // Header packets, seen again because reading restarted at byte 0, have no key-frame
            // kind and are passed over.
            if (key < 0) continue;
            // Packets without a granule position take the previous time frame plus one, from the
            // increment below.
            if (d->packet.granulepos >= 0) timeFrame = theora_granule_frame(&d->state, d->packet.granulepos);
            if (timeFrame < 0 || timeFrame > INT32_MAX - 1 || d->dataFrameCount >= INT32_MAX - 1) return -1;
            // A page gets a table entry only when it gives its first data packet, and framesBefore
            // is that packet's data frame.
            if (newPage) {
                if (!Reserve(&d->pages, &d->pageCapacity, d->pageCount)) {
                    LogTextAddWide(u"Theora ページ情報格納用メモリの確保に失敗しました\n");
                    return -1;
                }
                d->pages[d->pageCount++] = {static_cast<int32_t>(pageStart), static_cast<int32_t>(d->dataFrameCount), 0,
                                            0};
                newPage = false;
            }
            if (!Reserve(&d->keyFrames, &d->keyFrameCapacity, d->dataFrameCount)) {
                LogTextAddWide(u"Theora キーフレーム情報格納用メモリの確保に失敗しました\n");
                return -1;
            }
            d->keyFrames[d->dataFrameCount] = key == 1 ? 1 : 0;
            // Fills the map up to this packet's time frame. If data frame 5 sat at time frame 5
            // and the next packet's granule gives 8, time frames 6, 7 and 8 all map to data frame
            // 6. A time frame going backwards adds no entry.
            while (timeFrame >= d->timeFrameCount) {
                if (!Reserve(&d->timeFrameMap, &d->timeMapCapacity, d->timeFrameCount)) {
                    LogTextAddWide(u"Theora タイムフレームとデータフレーム対応情報格納用メモリの確保に失敗しました\n");
                    return -1;
                }
                d->timeFrameMap[d->timeFrameCount++] = static_cast<int32_t>(d->dataFrameCount);
            }
            ++d->dataFrameCount;
            ++timeFrame;
            // Counts the packets that each recorded page holds.
            ++d->pages[d->pageCount - 1].packets;
        }
    }
    return 0;
}

void ReleaseSurface(TheoraDecoder* d)
{
    // Clears the lost flag as well, so a new surface starts out usable.
    d->surfaceLost = 0;
    if (d->surface && MovieSurfaceHooks.Release) MovieSurfaceHooks.Release(d->surface);
    d->surface = nullptr;
}

// A device surface is made only while a Direct3D 9 device draws.
bool SurfaceDeviceReady()
{
    // Every hook must exist, since the surface is made, locked and unlocked through them.
    return GraphicsApiType == kGfxBackendDirect3D9 && GraphicsState.hardwareReady && MovieSurfaceHooks.Create &&
           MovieSurfaceHooks.Lock && MovieSurfaceHooks.Unlock && Gfx_Device_IsReady() == 1;
}

// Writes a 4:2:0 picture into a locked surface of the decoder's coded size
// in the surface's layout; a pitch too small for the layout writes nothing.
void CopyIntoSurface(const TheoraDecoder* d, const TheoraStockEntry* e, uint8_t* bits, int pitch)
{
    const int surfaceWidth = static_cast<int>(d->info.width), surfaceHeight = static_cast<int>(d->info.height);
    // The copied area is clipped to the surface and rounded down to even, so each 2 by 2 block
    // shares one chroma sample.
    const int width = std::min(e->yWidth, surfaceWidth) & ~1, height = std::min(e->yHeight, surfaceHeight) & ~1;
    const size_t p = static_cast<size_t>(pitch);
    const auto luma = [&](int x, int y) { return e->planes[0][static_cast<size_t>(y) * e->yStride + x]; };
    const auto chroma = [&](int plane, int x, int y) {
        return e->planes[plane][static_cast<size_t>(y / 2) * e->chromaStride + x / 2];
    };
    if (d->surfaceFourCC == kYv12) {
        // The pitch must hold at least a row of the coded width.
        if (p < static_cast<size_t>(surfaceWidth)) return;
        for (int y = 0; y < height; ++y)
            std::memcpy(bits + p * y, e->planes[0] + static_cast<size_t>(y) * e->yStride, static_cast<size_t>(width));
        // V, then U, each at half the pitch below the luma plane.
        uint8_t* v = bits + p * static_cast<size_t>(surfaceHeight);
        // With a 640 by 480 surface at pitch 640, V starts 307200 bytes in and U 76800 bytes after
        // it, each of 240 rows at pitch 320.
        uint8_t* u = v + p / 2 * static_cast<size_t>(surfaceHeight / 2);
        for (int y = 0; y < height / 2; ++y) {
            std::memcpy(v + p / 2 * y, e->planes[2] + static_cast<size_t>(y) * e->chromaStride,
                        static_cast<size_t>(width / 2));
            std::memcpy(u + p / 2 * y, e->planes[1] + static_cast<size_t>(y) * e->chromaStride,
                        static_cast<size_t>(width / 2));
        }
        return;
    }
    // Packed layouts take two bytes per pixel, so the pitch must hold twice the width.
    if (p < static_cast<size_t>(surfaceWidth) * 2) return;
    // Packed: Y0 U Y1 V (YUY2) or U Y0 V Y1 (UYVY), both rows of a pair of
    // luma rows with the same chroma.
    const int lumaAt = d->surfaceFourCC == kYuy2 ? 0 : 1, chromaAt = 1 - lumaAt;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bits + p * y;
        for (int x = 0; x < width; x += 2) {
            // Each pair of pixels fills four bytes, so pixel x starts at byte 2 * x of the row.
            uint8_t* pair = row + 2 * x;
            pair[lumaAt] = luma(x, y);
            pair[lumaAt + 2] = luma(x + 1, y);
            pair[chromaAt] = chroma(1, x, y);
            pair[chromaAt + 2] = chroma(2, x, y);
        }
    }
}

// Locks the surface (at most three tries, a missing or lost surface and each
// failed try making it anew) and copies a 4:2:0 picture in: true once the
// surface was written.
bool UploadSurface(TheoraDecoder* d, const TheoraStockEntry* e, int async)
{
    uint8_t* bits = nullptr;
    int pitch = 0;
    bool locked = false;
    for (int attempt = 0; attempt < 3 && !locked; ++attempt) {
        // The first try makes a surface only when none exists or it was lost; every later try
        // makes one anew.
        if (!d->surface || d->surfaceLost || attempt > 0) TheoraStreamRecreateSurface(d, async);
        if (d->surface) locked = MovieSurfaceHooks.Lock(d->surface, &bits, &pitch, async) == 0;
    }
    if (!locked) return false;
    // Only 4:2:0 pictures are copied; other layouts leave the surface as it was, yet the upload
    // still reports success.
    if (e->chromaWidth * 2 == e->yWidth && e->chromaHeight * 2 == e->yHeight) CopyIntoSurface(d, e, bits, pitch);
    MovieSurfaceHooks.Unlock(d->surface, async);
    return true;
}

uint8_t ClampFloat(double value)
{
    // Truncates toward zero before clamping: -3.7 gives 0 and 255.9 gives 255.
    const double t = std::trunc(value);
    return static_cast<uint8_t>(t < 0 ? 0 : t > 255 ? 255 : t);
}

}  // namespace

void TheoraPictureToXrgb(const TheoraStockEntry* p, BaseImage* image)
{
    // Converts only the area both the picture and the image cover.
    const int width = std::min(p->yWidth, image->width), height = std::min(p->yHeight, image->height);
    auto* out = static_cast<uint8_t*>(image->pixels);
    // For 4:2:0 pictures each 2 by 2 block reads one U and one V sample and the table sums are
    // fixed-point values brought back by the 14-bit shift.
    if (p->chromaWidth * 2 == p->yWidth && p->chromaHeight * 2 == p->yHeight) {
        const YuvToRgbTableSet& t = YuvToRgbTables();
        for (int y = 0; y < height; y += 2) {
            const uint8_t* u = p->planes[1] + static_cast<ptrdiff_t>(y / 2) * p->chromaStride;
            const uint8_t* v = p->planes[2] + static_cast<ptrdiff_t>(y / 2) * p->chromaStride;
            for (int x = 0; x < width; x += 2) {
                const int cu = u[x / 2], cv = v[x / 2];
                const int red = t.rv[cv], green = t.gu[cu] + t.gv[cv], blue = t.bu[cu];
                for (int dy = 0; dy < 2 && y + dy < height; ++dy) {
                    const uint8_t* luma = p->planes[0] + static_cast<ptrdiff_t>(y + dy) * p->yStride;
                    uint8_t* row = out + static_cast<ptrdiff_t>(y + dy) * image->pitch;
                    for (int dx = 0; dx < 2 && x + dx < width; ++dx) {
                        const int l = t.y[luma[x + dx]];
                        uint8_t* px = row + (x + dx) * 4;
                        // Bytes are written blue, green, red, then an opaque alpha of 255.
                        px[0] = t.Clamp((l + blue) >> 14);
                        px[1] = t.Clamp((l + green) >> 14);
                        px[2] = t.Clamp((l + red) >> 14);
                        px[3] = 255;
                    }
                }
            }
        }
        return;
    }
    // Other layouts are converted per pixel in floating point, with chroma at half the coordinates
    // clamped to the plane's last row and column.
    for (int y = 0; y < height; ++y) {
        const uint8_t* luma = p->planes[0] + static_cast<ptrdiff_t>(y) * p->yStride;
        const int cy = std::min(y / 2, p->chromaHeight - 1);
        const uint8_t* u = p->planes[1] + static_cast<ptrdiff_t>(cy) * p->chromaStride;
        const uint8_t* v = p->planes[2] + static_cast<ptrdiff_t>(cy) * p->chromaStride;
        uint8_t* row = out + static_cast<ptrdiff_t>(y) * image->pitch;
        for (int x = 0; x < width; ++x) {
            const int cx = std::min(x / 2, p->chromaWidth - 1);
            const double yl = (luma[x] - 16) * 1.164, cu = u[cx] - 128.0, cv = v[cx] - 128.0;
            row[x * 4 + 0] = ClampFloat(yl + 2.018 * cu);
            row[x * 4 + 1] = ClampFloat(yl - 0.391 * cu - 0.813 * cv);
            row[x * 4 + 2] = ClampFloat(yl + 1.596 * cv);
            row[x * 4 + 3] = 255;
        }
    }
}

TheoraDecoder* TheoraStreamOpen(const StreamFunctionTable* functions, void* stream, int stockSize, int noSurface,
                                int async)
{
    // Refuses a missing table or stream and a stock of fewer than one entry.
    if (!functions || !stream || stockSize < 1) return nullptr;
    char magic[4] = {};
    // The file must start with the Ogg capture pattern; the stream is then rewound so the headers
    // are read from byte 0.
    if (functions->read(magic, 1, 4, stream) != 4 || std::memcmp(magic, "OggS", 4) != 0) return nullptr;
    functions->seek(stream, 0, kStreamSeekSet);

    // The zeroed block gives empty tables, null pointers and cleared flags, which lets
    // TheoraStreamClose clean up after a failure at any later step.
    auto* d = static_cast<TheoraDecoder*>(KY_ALLOC_ZEROED(sizeof(TheoraDecoder)));
    if (!d) {
        LogTextAddWide(u"Theora ムービーデコード処理用のメモリ確保に失敗しました\n");
        return nullptr;
    }
    LockInit(&d->lock);
    // -1 means no frame yet, so the first seek, to data frame 0, is not taken as a seek to where
    // the stream already stands.
    d->currentTimeFrame = -1;
    d->currentDataFrame = -1;
    d->noSurface = noSurface;
    d->surfaceSlot = &d->surface;
    ogg_sync_init(&d->sync);
    theora_info_init(&d->info);
    theora_comment_init(&d->comment);
    d->functions = *functions;
    d->stream = stream;

    // Zero fps or size is refused because the rate divides in TheoraStreamDescribe and the frame
    // image needs a size.
    if (ReadHeaders(d) < 0 || d->info.fps_numerator == 0 || d->info.fps_denominator == 0 || d->info.width == 0 ||
        d->info.height == 0) {
        TheoraStreamClose(d);
        return nullptr;
    }
    Enter(d);
    if (theora_decode_init(&d->state, &d->info) != 0) {
        Leave(d);
        TheoraStreamClose(d);
        return nullptr;
    }
    d->decoderInitialised = 1;
    // Rewinds to byte 0 so that the scan's summed offsets line up with file offsets.
    ResetReading(d, 0);
    bool ok = true;
    // Each table starts at 1000 entries: Reserve with index 0 grows an empty table by one step.
    if (!Reserve(&d->pages, &d->pageCapacity, 0)) {
        LogTextAddWide(u"Theora ページ情報格納用メモリの確保に失敗しました\n");
        ok = false;
    } else if (!Reserve(&d->keyFrames, &d->keyFrameCapacity, 0)) {
        LogTextAddWide(u"Theora キーフレーム情報格納用メモリの確保に失敗しました\n");
        ok = false;
    } else if (!Reserve(&d->timeFrameMap, &d->timeMapCapacity, 0)) {
        LogTextAddWide(u"Theora タイムフレームとデータフレーム対応情報格納用メモリの確保に失敗しました\n");
        ok = false;
    }
    ok = ok && ScanFile(d) == 0;
    // A stream without a single picture has nothing to show.
    if (ok && (d->dataFrameCount == 0 || d->timeFrameCount == 0 || d->pageCount == 0)) {
        LogTextAddWide(u"Theora ムービーに表示できるフレームがありません\n");
        ok = false;
    }
    if (!ok) {
        Leave(d);
        TheoraStreamClose(d);
        return nullptr;
    }
    // The first page is reread from byte 0, so a seek or wrap also passes over the header pages,
    // whose packets SkipPackets ignores.
    d->pages[0].offset = 0;
    Leave(d);
    TheoraStreamRecreateSurface(d, async);
    Enter(d);
    // The frame image has the coded size, while TheoraStreamDescribe reports the visible frame
    // size.
    if (BaseImageCreateXrgb8(static_cast<int>(d->info.width), static_cast<int>(d->info.height), &d->frameImage) < 0) {
        LogTextAddWide(u"Theora ムービーデコードフレームストック用画像バッファの確保に失敗しました\n");
        ok = false;
    }
    if (ok) {
        // The zeroed stock starts with every entry unused and without planes.
        d->stock = static_cast<TheoraStockEntry*>(KY_ALLOC_ZEROED(sizeof(TheoraStockEntry) * stockSize));
        if (!d->stock) {
            LogTextAddWide(u"Theora ムービーデコードフレームストック用のメモリ確保に失敗しました\n");
            ok = false;
        }
        d->stockSize = d->stock ? stockSize : 0;
    }
    if (ok && StartThread(d) < 0) ok = false;
    Leave(d);
    if (!ok) {
        TheoraStreamClose(d);
        return nullptr;
    }
    // Posts the seek to time frame 0 and lets the paused thread run.
    TheoraStreamSeekFrame(d, 0);
    // Set only after the seek is posted, so the thread starts stocking pictures only once it has
    // the target.
    d->running = 1;
    // Waits until frame 0 is decoded, so the image and surface hold a picture when the open
    // returns.
    TheoraStreamFetchFrame(d, 1, 1, async);
    return d;
}

int TheoraStreamDescribe(TheoraDecoder* d, TheoraStreamInfo* out)
{
    // The Theora frame rate is a fraction, for example 30000/1001, about 29.97.
    out->fps = static_cast<double>(d->info.fps_numerator) / static_cast<double>(d->info.fps_denominator);
    out->timeFrameCount = d->timeFrameCount;
    out->width = static_cast<int32_t>(d->info.frame_width);
    // The visible frame size, which may be smaller than the coded size used by the image and the
    // surface.
    out->height = static_cast<int32_t>(d->info.frame_height);
    return 0;
}

int TheoraStreamCurrentFrame(TheoraDecoder* d) { return d->currentTimeFrame; }

BaseImage* TheoraStreamFrameImage(TheoraDecoder* d) { return &d->frameImage; }

int TheoraStreamAdvanceFrames(TheoraDecoder* d, int count)
{
    // A count of zero or less leaves the frame as it is.
    if (count <= 0) return 0;
    Enter(d);
    int64_t t = static_cast<int64_t>(d->currentTimeFrame) + count;
    // Wraps once for a step within a loop: at 98 of 100 frames, 5 more give 3. The modulo below
    // handles steps of more than one loop: 10 plus 250 gives 260, then 160, then 60.
    if (t >= d->timeFrameCount) t -= d->timeFrameCount;
    if (t >= d->timeFrameCount) t %= d->timeFrameCount;
    d->currentTimeFrame = static_cast<int32_t>(t);
    d->currentDataFrame = d->timeFrameMap[t];
    // Marks the image and surface stale so the next fetch converts the new frame; the thread is
    // not paused, it chases currentDataFrame on its own.
    d->imageValid = 0;
    d->surfaceValid = 0;
    Leave(d);
    return 0;
}

int TheoraStreamSeekFrame(TheoraDecoder* d, int timeFrame)
{
    Enter(d);
    // Out-of-range time frames are clamped to the first or last.
    const int t = std::clamp(timeFrame, 0, d->timeFrameCount - 1);
    const int dataFrame = d->timeFrameMap[t];
    // Time frames that map to the data frame already current need no seek.
    if (dataFrame == d->currentDataFrame) {
        Leave(d);
        return 0;
    }
    d->imageValid = 0;
    d->surfaceValid = 0;
    d->pauseRequest = 1;
    // Waits, releasing the lock between checks, until the thread has acknowledged the pause and is
    // not decoding.
    while (d->threadState != 4) {
        Leave(d);
        SleepMilliseconds(0);
        Enter(d);
    }
    d->currentDataFrame = dataFrame;
    d->currentTimeFrame = t;
    d->seekTarget = dataFrame;
    d->seekPending = 1;
    // Clearing the pause together with posting the seek means the thread's next pass takes the
    // seek branch.
    d->pauseRequest = 0;
    Leave(d);
    return 0;
}

int TheoraStreamFetchFrame(TheoraDecoder* d, int wantImage, int wantSurface, int async)
{
    // Only stale results are redone: a valid image or surface, or a surface that was never made,
    // asks for no work.
    const bool surfaceWork = wantSurface && d->surfaceExists && !d->surfaceValid;
    const bool imageWork = wantImage && !d->imageValid;
    if (!surfaceWork && !imageWork) return 0;
    int found = -1;
    for (;;) {
        Enter(d);
        bool waiting = true;
        while (waiting) {
            const int state = d->threadState;
            // An ended thread can give no more pictures, so the fetch returns 0 at once.
            if (state == 3) {
                Leave(d);
                return 0;
            }
            // A seeking thread is waited out, since the stock it would show is about to be
            // cleared.
            if ((state == 0 || state == 1 || state == 4) && !d->seekPending) {
                waiting = false;
            } else {
                Leave(d);
                SleepMilliseconds(1);
                Enter(d);
            }
        }
        found = StockFind(d, d->currentDataFrame);
        if (found >= 0) {
            Leave(d);
            break;
        }
        const int ended = d->endOfData;
        Leave(d);
        // The current picture will not come after the end of the data, so the fetch returns 0
        // rather than waiting forever.
        if (ended) return 0;
        SleepMilliseconds(0);
    }
    const TheoraStockEntry* entry = &d->stock[found];
    // A failed upload leaves surfaceValid at 0, so the next fetch tries again.
    if (surfaceWork) d->surfaceValid = UploadSurface(d, entry, async) ? 1 : 0;
    if (imageWork) {
        TheoraPictureToXrgb(entry, &d->frameImage);
        d->imageValid = 1;
    }
    // 1 means the current picture was found in the stock.
    return 1;
}

// No surface is handed out while none exists or after it was lost.
void* TheoraStreamGetSurface(TheoraDecoder* d) { return d->surfaceExists && !d->surfaceLost ? d->surface : nullptr; }

// The surface belonged to a device that is going: it is released now, and
// the next fetch that wants it makes it anew and copies the frame again.
int TheoraStreamDisableSurface(TheoraDecoder* d)
{
    if (d->surface && MovieSurfaceHooks.Release) MovieSurfaceHooks.Release(d->surface);
    d->surface = nullptr;
    // surfaceExists stays set so that fetches still count surface work, and the lost flag makes
    // UploadSurface create the surface anew.
    d->surfaceLost = 1;
    d->surfaceValid = 0;
    return 0;
}

// Releases the surface and, unless the open asked for none, makes an
// off-screen plain surface of the coded size on the Direct3D 9 device in
// the first format it takes of YV12, YUY2 and UYVY.
int TheoraStreamRecreateSurface(TheoraDecoder* d, int mainThread)
{
    ReleaseSurface(d);
    // The flags are cleared first, so a failed creation leaves no surface marked as made.
    d->surfaceExists = 0;
    d->surfaceFourCC = 0;
    d->surfaceValid = 0;
    if (d->noSurface || !SurfaceDeviceReady()) return 0;
    // The first format the device accepts wins; when none is accepted the decoder simply runs
    // without a surface.
    for (const uint32_t format : kSurfaceFormats) {
        d->surface = MovieSurfaceHooks.Create(static_cast<int>(d->info.width), static_cast<int>(d->info.height), format,
                                              mainThread);
        if (!d->surface) continue;
        d->surfaceExists = 1;
        d->surfaceFourCC = format;
        break;
    }
    return 0;
}

int TheoraStreamClose(TheoraDecoder* d)
{
    // A null decoder is accepted and does nothing.
    if (!d) return 0;
    // The thread is told to end and its acknowledgment, state 3, is awaited before anything it
    // touches is freed.
    if (WorkerThreadValid(&d->thread)) {
        Enter(d);
        d->endRequest = 1;
        while (d->threadState != 3) {
            Leave(d);
            SleepMilliseconds(1);
            Enter(d);
        }
        Leave(d);
        WorkerThreadClose(&d->thread);
    }
    // Planes are freed before the stock that points to them.
    for (int i = 0; i < d->stockSize; ++i)
        for (uint8_t*& plane : d->stock[i].planes)
            if (plane) KY_FREE(plane), plane = nullptr;
    if (d->stock) KY_FREE(d->stock);
    ReleaseSurface(d);
    if (d->pages) KY_FREE(d->pages);
    if (d->keyFrames) KY_FREE(d->keyFrames);
    if (d->timeFrameMap) KY_FREE(d->timeFrameMap);
    BaseImageRelease(&d->frameImage);
    // Only what was set up is torn down, going by these flags; the comment, info and sync states
    // were set up in every open and are cleared unconditionally.
    if (d->streamInitialised) ogg_stream_clear(&d->streamState);
    if (d->decoderInitialised) theora_clear(&d->state);
    theora_comment_clear(&d->comment);
    theora_info_clear(&d->info);
    ogg_sync_clear(&d->sync);
    // The lock is deleted last, once the thread is gone and nothing else can take it.
    LockDelete(&d->lock);
    KY_FREE(d);
    return 0;
}

}  // namespace KyLib
