/*
 * Decodes one video file through a Codec2 component on a single thread of control. run() opens the
 * demuxer, settles on a component whose media type matches, and opens the outputs before it
 * creates the session. Its main loop then alternates between queuing access units up to a fixed
 * window and collecting finished works, which the handle lambda turns into picture records, MD5
 * sums and file output. The access unit number ties everything together: it is the work's frame
 * index, the key of each picture record and the key by which the libavcodec reference is compared
 * at the end.
 */
#include "KX2CliDecoder.h"

#include <C2Work.h>

#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "KX2CliCatalog.h"
#include "KX2CliDemuxer.h"
#include "KX2CliPicture.h"
#include "KX2CliPictureWriter.h"
#include "KX2CliProgress.h"
#include "KX2CliReference.h"
#include "KX2CliSession.h"
#include "KX2CliText.h"

namespace kx2 {
namespace cli {

namespace {

// Works the client keeps in the component at once: enough for any
// reordering depth, so that the decoder never waits for input it has not
// been given.
constexpr size_t kWindow = 16;
// Works may come back in any order; pictures are written in the order of
// their times, as the media service's reorder stash puts them, once this many
// more have come.
constexpr size_t kReorderDepth = 16;

// Microseconds to seconds with three decimals, so 1500000 gives "1.500 s".
std::string Seconds(uint64_t us) { return Printf("%.3f s", double(us) / 1e6); }

}  // namespace

// Returns 2 when the named component does not suit the request, 1 when the input, output,
// component or comparison failed, and 0 otherwise. The checks run from cheap to costly, so a wrong
// component or an output that cannot be opened ends the run before a session exists.
int KX2CliDecoder::run() {
    const std::string& in = mOptions.input;
    KX2CliDemuxer demuxer;
    std::string error;
    if (!demuxer.open(in, &error)) {
        fprintf(stderr, "kx2codec: %s\n", error.c_str());
        return 1;
    }
    const std::string mediaType = demuxer.mediaType();
    // An empty media type means the codec has no mapping in the demuxer, so the message can only
    // name it by libavcodec's name.
    if (mediaType.empty()) {
        fprintf(stderr, "kx2codec: %s: its video stream is %s; no component decodes it\n",
                in.c_str(), demuxer.codecName().c_str());
        return 1;
    }
    const C2Component::Traits* traits = nullptr;
    if (!mOptions.component.empty()) {
        traits = mCatalog.find(mOptions.component);
        if (traits->kind != C2Component::KIND_DECODER) {
            fprintf(stderr, "kx2codec: %s is an %s; decode needs a decoder\n", traits->name.c_str(),
                    KindName(traits->kind));
            return 2;
        }
        if (traits->mediaType != mediaType) {
            fprintf(stderr, "kx2codec: %s decodes %s; %s holds %s (%s)\n", traits->name.c_str(),
                    traits->mediaType.c_str(), in.c_str(), mediaType.c_str(),
                    demuxer.codecName().c_str());
            return 2;
        }
        // Only a component named by the user needs this check, since decoderFor() picks among the
        // non-secure ones. Writing and verifying both read pixels with the CPU; a plain decode
        // that just counts pictures is still allowed.
        if (KX2CliCatalog::IsSecure(traits->name) &&
            (mOptions.verify || mOptions.pictureFile != PictureFile::kNone)) {
            fprintf(stderr, "kx2codec: %s keeps its pictures from the CPU: no -o, no --verify\n",
                    traits->name.c_str());
            return 2;
        }
    } else {
        traits = mCatalog.decoderFor(mediaType);
        if (!traits) {
            fprintf(stderr, "kx2codec: %s: no component decodes %s (%s)\n", in.c_str(),
                    mediaType.c_str(), demuxer.codecName().c_str());
            return 1;
        }
    }

    int rateNum = 30, rateDen = 1;
    demuxer.frameRate(&rateNum, &rateDen);
    KX2CliPictureWriter writer;
    if (mOptions.pictureFile != PictureFile::kNone &&
        !writer.open(mOptions.output, mOptions.pictureFile, mOptions.nv12, rateNum, rateDen,
                     &error)) {
        fprintf(stderr, "kx2codec: %s\n", error.c_str());
        return 1;
    }
    KX2CliReference reference;
    if (mOptions.verify && !reference.open(demuxer.parameters(), &error)) {
        fprintf(stderr, "kx2codec: %s\n", error.c_str());
        return 1;
    }

    KX2CliSession session(mCatalog, traits->name);
    if (!session.create() || !session.start()) return 1;
    std::shared_ptr<C2BlockPool> pool = session.pool(C2BlockPool::BASIC_LINEAR);
    if (!pool) return 1;

    KX2CliProgress progress;
    std::vector<KX2CliPictureSum> pictures;
    size_t failedWorks = 0;
    bool failed = false;  // a call, the input or the output failed
    // Set by handle() once an output carries the end-of-stream flag. The main loop needs both this
    // and an empty flight count, because works queued earlier may come back after the flagged one.
    bool eosBack = false;
    bool inputDone = false;
    bool eosQueued = false;
    uint64_t units = 0;
    uint64_t lastUs = 0;
    std::vector<uint64_t> unitTimes;  // by access unit
    bool timed = true;                // the file gives each unit its time
    std::string firstFailure;
    // Pictures waiting to be written, by time and arrival.
    std::map<std::pair<uint64_t, uint64_t>, KX2CliPicture> stash;
    // Second half of the stash key. Two pictures with the same time would otherwise collide in the
    // map and the later one would be dropped; with it they are written in the order they arrived.
    uint64_t arrivals = 0;
    auto writeOne = [&](const KX2CliPicture& picture) {
        // After the first failure nothing more is written, so one message is printed and the file
        // is not continued past a gap. The final flush of the stash goes through the same test.
        if (failed || writer.write(picture, &error)) return;
        fprintf(stderr, "kx2codec: %s\n", error.c_str());
        failed = true;
    };
    // Without times from the file, the order the works came back in.
    auto keep = [&](KX2CliPicture picture, uint64_t at) {
        if (!timed) {
            writeOne(picture);
            return;
        }
        stash.emplace(std::make_pair(at, arrivals++), std::move(picture));
        // The seventeenth picture pushes out the one with the lowest time. If pictures arrive with
        // times 0, 66 and 33 ms, the map holds them as 0, 33, 66 and gives them up in that order.
        // A picture that comes back more than this depth late would still be written after later
        // ones.
        if (stash.size() > kReorderDepth) {
            writeOne(stash.begin()->second);
            stash.erase(stash.begin());
        }
    };
    // When false, pictures are only counted and their blocks are never read, so the reported speed
    // is free of the cost of copying and hashing.
    const bool readPictures = mOptions.verify || mOptions.pictureFile != PictureFile::kNone;

    auto handle = [&](std::unique_ptr<C2Work> work) {
        const uint64_t index = work->input.ordinal.frameIndex.peeku();
        const uint64_t ts = work->input.ordinal.timestamp.peeku();
        // A failed work is counted and the first one described, but its worklets are still walked:
        // it may carry the end-of-stream flag that the main loop waits for.
        if (work->result != C2_OK) {
            ++failedWorks;
            if (firstFailure.empty()) {
                firstFailure = Printf("work %llu (%s) came back with %s",
                                      static_cast<unsigned long long>(index), Seconds(ts).c_str(),
                                      StatusName(work->result).c_str());
            }
        }
        for (const auto& worklet : work->worklets) {
            if (!worklet) continue;
            if (worklet->output.flags & C2FrameData::FLAG_END_OF_STREAM) eosBack = true;
            for (const auto& buffer : worklet->output.buffers) {
                if (!buffer) continue;
                for (const C2ConstGraphicBlock& block : buffer->data().graphicBlocks()) {
                    // The record is added before the picture is read, so the total also counts
                    // pictures that turn out unreadable or are not read at all. It is filed under
                    // the input frame index, which names the access unit.
                    KX2CliPictureSum sum;
                    sum.unit = index;
                    pictures.push_back(sum);
                    if (!readPictures) continue;
                    KX2CliPicture picture;
                    if (!picture.readBlock(block, &error)) {
                        // Other works of the same batch are still handled after a failure, and
                        // this keeps them from repeating the message.
                        if (!failed) {
                            fprintf(stderr, "kx2codec: picture of access unit %llu: %s\n",
                                    static_cast<unsigned long long>(index), error.c_str());
                        }
                        failed = true;
                        continue;
                    }
                    KX2CliPictureSum& kept = pictures.back();
                    kept.md5 = mOptions.verify ? picture.md5() : "";
                    kept.width = picture.width();
                    kept.height = picture.height();
                    kept.bitDepth = picture.bitDepth();
                    if (mOptions.pictureFile != PictureFile::kNone) {
                        // Ordering uses the output's own time stamp, not the input's. The picture
                        // is moved away here, so its MD5 and size must have been taken above.
                        keep(std::move(picture), worklet->output.ordinal.timestamp.peeku());
                    }
                }
            }
        }
        progress.update(pictures.size());
    };

    // Until the end of the stream and every work before it are back.
    while (!(eosBack && session.inFlight() == 0) && !failed) {
        // Keep the component fed up to the window.
        while (!inputDone && session.inFlight() < kWindow) {
            KX2CliUnit unit;
            // A frame limit of 0 means no limit. Reaching the limit is treated like the end of the
            // file: with a limit of 10, units 0 to 9 are queued, the next pass yields kEnd and the
            // end-of-stream work gets index 10.
            const KX2CliDemuxer::Read read = (mOptions.frames && units >= mOptions.frames)
                                                 ? KX2CliDemuxer::Read::kEnd
                                                 : demuxer.next(&unit, &error);
            if (read == KX2CliDemuxer::Read::kError) {
                fprintf(stderr, "kx2codec: %s: %s\n", in.c_str(), error.c_str());
                failed = true;
                break;
            }
            if (read == KX2CliDemuxer::Read::kEnd) {
                inputDone = true;
                break;
            }
            std::shared_ptr<C2LinearBlock> block;
            const C2MemoryUsage usage = {C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE, 0};
            c2_status_t err = pool->fetchLinearBlock(uint32_t(unit.bytes.size()), usage, &block);
            // The block is null when the fetch failed, so a view carrying an error stands in for
            // it and the single test below covers fetching, mapping and size.
            C2WriteView view = block ? block->map().get() : C2WriteView(C2_NO_MEMORY);
            if (err != C2_OK || !block || !view.data() || view.capacity() < unit.bytes.size()) {
                fprintf(stderr, "kx2codec: fetchLinearBlock(%zu): %s\n", unit.bytes.size(),
                        StatusName(err != C2_OK ? err : C2_NO_MEMORY).c_str());
                failed = true;
                break;
            }
            memcpy(view.data(), unit.bytes.data(), unit.bytes.size());
            auto work = std::make_unique<C2Work>();
            work->input.ordinal.frameIndex = units;
            work->input.ordinal.timestamp = unit.timestampUs;
            work->input.flags = C2FrameData::flags_t(0);
            // Shares just the bytes of this unit, since the fetched block may have more capacity
            // than was asked for and the component would take the rest as bitstream.
            work->input.buffers.push_back(C2Buffer::CreateLinearBuffer(
                block->share(0, uint32_t(unit.bytes.size()), C2Fence())));
            work->worklets.emplace_back(new C2Worklet());
            if (!session.queue(std::move(work))) {
                failed = true;
                break;
            }
            // The reference gets the same bytes under the same number as the queued work, before
            // units moves on. It runs only for units the session accepted.
            if (mOptions.verify) reference.decode(unit, units);
            // The first unit decides for the whole file whether pictures are sorted by time. It is
            // settled before the first collect(), so no picture passes through keep() under the
            // wrong setting.
            if (units == 0) timed = unit.timed;
            unitTimes.push_back(unit.timestampUs);
            lastUs = unit.timestampUs;
            ++units;
        }
        if (failed) break;
        // Queued once, after the last unit, with the next free index and the last unit's time. An
        // input without units still gets here, with index 0 and time 0.
        if (inputDone && !eosQueued) {
            if (!session.queueEndOfStream(units, lastUs)) {
                failed = true;
                break;
            }
            eosQueued = true;
        }
        std::list<std::unique_ptr<C2Work>> done;
        if (!session.collect(&done, eosBack)) {
            failed = true;
            break;
        }
        for (auto& work : done) handle(std::move(work));
        // Leaves without setting failed, because the reported errors are added to the error total
        // below, and that alone makes the exit status 1.
        if (session.reportedErrors() > 0) break;
    }
    const double seconds = session.seconds();
    progress.done();
    if (!eosBack && !failed && session.reportedErrors() == 0) failed = true;
    const size_t returned = session.returned();
    if (!session.finish()) failed = true;
    // Writes the pictures still held back, at most 16, in rising order of time. This has to come
    // before the writer is closed.
    for (const auto& entry : stash) writeOne(entry.second);
    if (!writer.close(&error)) {
        fprintf(stderr, "kx2codec: %s\n", error.c_str());
        failed = true;
    }
    if (!firstFailure.empty()) fprintf(stderr, "kx2codec: %s\n", firstFailure.c_str());

    // Read after finish(), so the total takes in whatever the session has counted by then.
    const size_t errors = failedWorks + session.reportedErrors();
    printf(
        "decode: %s (%s %ux%u) with %s: %zu pictures from %llu access units in %.2f s "
        "(%.1f fps), %zu works returned, %zu errors\n",
        in.c_str(), demuxer.codecName().c_str(), demuxer.width(), demuxer.height(),
        traits->name.c_str(), pictures.size(), static_cast<unsigned long long>(units), seconds,
        seconds > 0 ? double(pictures.size()) / seconds : 0.0, returned, errors);

    bool mismatch = false;
    if (mOptions.verify && !failed) {
        reference.finish();
        // Each access unit's pictures, from the component's works and from
        // libavcodec, whatever order they came in.
        std::multimap<uint64_t, const KX2CliPictureSum*> ours, theirs;
        // The maps point into the two picture vectors, so neither may grow from here on.
        for (const auto& p : pictures) ours.emplace(p.unit, &p);
        for (const auto& p : reference.pictures()) theirs.emplace(p.unit, &p);
        // Puts all pictures of one unit into a single text, in the order they were added, so that
        // comparing two strings checks count, size, bit depth and MD5 at once and the same text
        // serves for the message.
        auto describe = [](const std::multimap<uint64_t, const KX2CliPictureSum*>& from,
                           uint64_t unit) {
            std::string text;
            auto range = from.equal_range(unit);
            for (auto it = range.first; it != range.second; ++it) {
                const KX2CliPictureSum& p = *it->second;
                text += (text.empty() ? "" : ", ") +
                        (p.md5.empty() ? std::string("an unreadable picture")
                                       : Printf("%ux%u %u-bit md5 %s", p.width, p.height,
                                                p.bitDepth, p.md5.c_str()));
            }
            return text.empty() ? std::string("no picture") : text;
        };
        size_t differ = 0;
        for (uint64_t unit = 0; unit < units; ++unit) {
            const std::string a = describe(ours, unit), b = describe(theirs, unit);
            // Units that gave no picture on either side compare equal and pass. Two unreadable
            // pictures also give equal texts, but nothing was compared there, so they count as a
            // difference.
            if (a == b && a.find("unreadable") == std::string::npos) continue;
            // Only the first differing unit is printed in detail, as one decoding error tends to
            // spread to the units that refer to it; the others are just counted.
            if (differ++ > 0) continue;
            printf(
                "verify: access unit %llu (%s) differs: %s from the component, %s from "
                "libavcodec\n",
                static_cast<unsigned long long>(unit), Seconds(unitTimes[unit]).c_str(), a.c_str(),
                b.c_str());
            if (!reference.failure().empty()) printf("verify: %s\n", reference.failure().c_str());
        }
        if (differ == 0) {
            printf("verify: all %zu pictures match libavcodec\n", pictures.size());
        } else {
            printf(
                "verify: %zu of %llu access units differ (%zu pictures from the component, "
                "%zu from libavcodec)\n",
                differ, static_cast<unsigned long long>(units), pictures.size(),
                reference.pictures().size());
            mismatch = true;
        }
    }
    return (failed || errors > 0 || mismatch) ? 1 : 0;
}

}  // namespace cli
}  // namespace kx2
