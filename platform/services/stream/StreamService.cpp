// The source utility, its sources, streams and line readers, and the memory stream.
#include "StreamService.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "Bridge.h"
#include "CallLog.h"
#include "Classes.h"
#include "FaultScript.h"
#include "KivSource.h"
#include "LineReader.h"
#include "ScenarioSchema.h"

namespace pelk {
namespace {

// Implements the memory stream, the adapters between streams and sources, and the line reader
// object, which share one service state held by the host. A read asks that state for a scripted
// answer first, then goes to memory or to the wrapped object, and is recorded. The memory stream's
// waits run through the host loop; the adapters pass a wait on to what they wrap. Attach registers
// the classes, and the scenario section sets the block interval and faults.
struct StreamService {
  Host* host = nullptr;
  kit::FaultScript<StreamOp> faults;
  kit::CallLog<StreamOp> calls;
  int blockEvery = 0;
  uintptr_t delayKey = 0;

  // The scripted answer of a read before it reads, if any (reads: the object's own count).
  std::optional<int32_t> ReadFault(const char* who, uint64_t& reads) {
    ++reads;
    if (auto r = faults.Result(StreamOp::kRead, who)) return static_cast<int32_t>(*r);
    // Counted per object, and a read answered by a scripted result counts too: with 3, reads 3, 6
    // and 9 wait unless a fault answers them first.
    if (blockEvery > 0 && reads % static_cast<uint64_t>(blockEvery) == 0) return KIV_SOURCE_WAIT;
    return std::nullopt;
  }
  // Runs fn on a later pass unless a drop is scripted or the ticket went stale.
  void Later(const char* who, std::function<void()> fn) {
    constexpr unsigned kAccepts = static_cast<unsigned>(kit::FaultKind::kDrop) |
                                  static_cast<unsigned>(kit::FaultKind::kDelay);
    auto f = faults.Next(StreamOp::kReadable, who, kAccepts);
    calls.Record(StreamOp::kReadable, who, 0);
    if (f && f->kind == kit::FaultKind::kDrop) return;
    if (f && f->kind == kit::FaultKind::kDelay) {
      host->loop().SetHostTimer(f->value, reinterpret_cast<const void*>(++delayKey), std::move(fn));
      return;
    }
    host->loop().Post(std::move(fn));
  }
};

// A "readable" wait that an object can cancel and that dies with the object.
class Waiter {
 public:
  // Arming again makes an earlier wait stale, since only the newest ticket matches the state. A
  // null pfn leaves an earlier wait armed.
  void Arm(StreamService& svc, const char* who, PFNKIVNOTIFY pfn, void* data) {
    if (!pfn) return;
    uint64_t ticket = ++ticket_;
    *state_ = ticket;
    // The queued call holds only a weak reference: once the object is gone the lock fails and pfn
    // is not called.
    std::weak_ptr<uint64_t> alive = state_;
    svc.Later(who, [alive, ticket, pfn, data] {
      auto s = alive.lock();
      if (s && *s == ticket) {
        // Moves the state off the ticket before the call, so the wait is used up and pfn may arm a
        // new one: ticket 1 leaves state 2, and the next Arm takes ticket 2.
        ++*s;
        pfn(data);
      }
    });
  }
  void Cancel() { *state_ = ++ticket_; }

 private:
  uint64_t ticket_ = 0;
  std::shared_ptr<uint64_t> state_ = std::make_shared<uint64_t>(0);
};

// ---------------------------------------------------------------------------------------------

class MemStream : public kit::RefCounted<IMemAStream, MemStream, KIVCLSID_MEMASTREAM> {
 public:
  explicit MemStream(StreamService& svc) : RefCounted(&kVtbl), svc_(svc) {}
  ~MemStream() { LetGo(); }

  void Readable(PFNKIVNOTIFY pfn, void* data) { waiter_.Arm(svc_, "memastream", pfn, data); }
  int32_t Read(void* buf, uint32_t n) {
    int32_t r;
    if (auto f = svc_.ReadFault("memastream", reads_)) {
      r = *f;
    } else if (!buf && n) {
      r = KIV_SOURCE_ERROR;
    } else {
      // pos_ never passes size_, so the subtraction cannot wrap. Size 10 at position 8 with n 5
      // gives 2 bytes, and the next read gives 0, the end.
      size_t left = size_ - pos_;
      size_t take = n < left ? n : left;
      if (take) std::memcpy(buf, data_ + pos_, take);
      pos_ += take;
      r = static_cast<int32_t>(take);
    }
    svc_.calls.Record(StreamOp::kRead, "memastream " + std::to_string(n), r);
    return r;
  }
  void Cancel() { waiter_.Cancel(); }
  int Set(void* buf, int32_t size, int32_t offset, int) {
    int r = Check(buf, size, offset);
    if (r == SUCCESS) {
      // Runs only after the check passed, so a refused call keeps the old buffer and position. It
      // comes before Take because it clears the fields Take fills.
      LetGo();
      Take(buf, size, offset);
      owned_ = true;
    }
    svc_.calls.Record(StreamOp::kSet, std::to_string(size) + " " + std::to_string(offset), r);
    return r;
  }
  int SetEx(void* buf, int32_t size, int32_t offset, PFNMEMSTREAMRELEASE fn, void* user) {
    int r = Check(buf, size, offset);
    if (r == SUCCESS) {
      LetGo();
      Take(buf, size, offset);
      // owned_ is false after LetGo, so the buffer goes to fn and not to the helper's Free; with a
      // null fn the stream just forgets it.
      release_ = fn;
      user_ = user;
    }
    svc_.calls.Record(StreamOp::kSetEx, std::to_string(size) + " " + std::to_string(offset), r);
    return r;
  }

 private:
  static int Check(void* buf, int32_t size, int32_t offset) {
    // An offset equal to the size is accepted and leaves nothing to read; a null buffer passes
    // only with size 0.
    if (size < 0 || offset < 0 || offset > size || (!buf && size > 0)) return EBADPARM;
    return SUCCESS;
  }
  void Take(void* buf, int32_t size, int32_t offset) {
    base_ = buf;
    data_ = static_cast<const uint8_t*>(buf);
    size_ = static_cast<size_t>(size);
    pos_ = static_cast<size_t>(offset);
  }
  // The buffer goes back: freed through the helper table (Set) or handed to the release
  // function, once (SetEx).
  void LetGo() {
    // The fields are copied and cleared before the buffer is given back, so a release function
    // that calls into the stream again finds it empty and the buffer is not released twice.
    void* base = base_;
    bool owned = owned_;
    PFNMEMSTREAMRELEASE fn = release_;
    void* user = user_;
    base_ = nullptr;
    data_ = nullptr;
    size_ = pos_ = 0;
    owned_ = false;
    release_ = nullptr;
    user_ = nullptr;
    if (owned && base) {
      svc_.host->helper()->Free(base);
      svc_.calls.Record(StreamOp::kRelease, "freed", 0);
    } else if (fn) {
      svc_.calls.Record(StreamOp::kRelease, "release function", 0);
      // Called even when base is null, as after SetEx with a null buffer of size 0, so user is
      // handed back too.
      fn(user, base);
    }
  }

  using B = kit::Bridge<IMemAStream, MemStream>;
  static constexpr IMemAStreamVtbl kVtbl = {
      B::Slot<&MemStream::AddRef>, B::Slot<&MemStream::Release>, B::Slot<&MemStream::Readable>,
      B::Slot<&MemStream::Read>,   B::Slot<&MemStream::Cancel>,  B::Slot<&MemStream::Set>,
      B::Slot<&MemStream::SetEx>};
  StreamService& svc_;
  uint64_t reads_ = 0;
  Waiter waiter_;
  void* base_ = nullptr;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  bool owned_ = false;
  PFNMEMSTREAMRELEASE release_ = nullptr;
  void* user_ = nullptr;
};

// An ISource over a stream.
class StreamSource : public kit::RefCounted<ISource, StreamSource, KIVIID_SOURCE> {
 public:
  StreamSource(StreamService& svc, IAStream* stream) : RefCounted(&kVtbl), svc_(svc), s_(stream) {
    IASTREAM_AddRef(s_);
  }
  ~StreamSource() {
    // The stream holds this object as its notify data, so the wait is cancelled before the object
    // goes, while the reference still keeps the stream alive.
    IASTREAM_Cancel(s_);
    if (pending_) svc_.host->loop().CancelResume(pending_);
    IASTREAM_Release(s_);
  }
  int32_t Read(char* buf, int32_t n) {
    int32_t r;
    if (auto f = svc_.ReadFault("source", reads_)) {
      r = *f;
    } else if ((!buf && n) || n < 0) {
      r = KIV_SOURCE_ERROR;
    } else {
      r = IASTREAM_Read(s_, buf, static_cast<uint32_t>(n));
    }
    svc_.calls.Record(StreamOp::kRead, "source " + std::to_string(n), r);
    return r;
  }
  // The record is resumed once the stream says it can be read.
  void Readable(KivCallback* pcb) {
    if (!pcb) return;
    // Set before the stream is asked, so OnReadable finds the record however soon it is called. A
    // second call replaces it.
    pending_ = pcb;
    IASTREAM_Readable(s_, &StreamSource::OnReadable, this);
  }

 private:
  static void OnReadable(void* p) {
    auto* me = static_cast<StreamSource*>(p);
    KivCallback* cb = me->pending_;
    me->pending_ = nullptr;
    if (!cb || !cb->pfnNotify) return;
    me->svc_.host->loop().Resume(cb, [cb] {
      if (cb->pfnNotify) cb->pfnNotify(cb->pNotifyData);
    });
  }
  using B = kit::Bridge<ISource, StreamSource>;
  static constexpr ISourceVtbl kVtbl = {
      B::Slot<&StreamSource::AddRef>, B::Slot<&StreamSource::Release>,
      B::Slot<&StreamSource::QueryInterface>, B::Slot<&StreamSource::Read>,
      B::Slot<&StreamSource::Readable>};
  StreamService& svc_;
  uint64_t reads_ = 0;
  IAStream* s_;
  KivCallback* pending_ = nullptr;
};

// An IAStream over a source.
class SourceStream : public kit::RefCounted<IAStream, SourceStream> {
 public:
  SourceStream(StreamService& svc, ISource* source) : RefCounted(&kVtbl), svc_(svc), src_(source) {
    ISOURCE_AddRef(src_);
  }
  ~SourceStream() {
    // cb_ lives inside this object, so it is taken back from the source before the memory goes.
    CALLBACK_Cancel(&cb_);
    ISOURCE_Release(src_);
  }
  void Readable(PFNKIVNOTIFY pfn, void* data) {
    // One record serves each wait, so it is withdrawn before being filled again. A null pfn
    // therefore just ends the earlier wait.
    CALLBACK_Cancel(&cb_);
    if (!pfn) return;
    fn_ = pfn;
    data_ = data;
    cb_.pfnNotify = &SourceStream::OnReadable;
    cb_.pNotifyData = this;
    ISOURCE_Readable(src_, &cb_);
  }
  int32_t Read(void* buf, uint32_t n) {
    int32_t r;
    if (auto f = svc_.ReadFault("astream", reads_)) {
      r = *f;
    } else if (!buf && n) {
      r = KIV_SOURCE_ERROR;
    } else {
      // The source takes a signed count: without the cap, 0xFFFFFFFF would arrive as -1.
      r = ISOURCE_Read(src_, static_cast<char*>(buf),
                       static_cast<int32_t>(n > 0x7FFFFFFF ? 0x7FFFFFFF : n));
    }
    svc_.calls.Record(StreamOp::kRead, "astream " + std::to_string(n), r);
    return r;
  }
  void Cancel() {
    CALLBACK_Cancel(&cb_);
    fn_ = nullptr;
  }

 private:
  static void OnReadable(void* p) {
    auto* me = static_cast<SourceStream*>(p);
    // fn_ is cleared before the call so that fn can arm a new wait without it being wiped
    // afterwards. Nothing of the object is touched once fn returns.
    PFNKIVNOTIFY fn = me->fn_;
    me->fn_ = nullptr;
    if (fn) fn(me->data_);
  }
  using B = kit::Bridge<IAStream, SourceStream>;
  static constexpr IAStreamVtbl kVtbl = {
      B::Slot<&SourceStream::AddRef>, B::Slot<&SourceStream::Release>,
      B::Slot<&SourceStream::Readable>, B::Slot<&SourceStream::Read>,
      B::Slot<&SourceStream::Cancel>};
  StreamService& svc_;
  uint64_t reads_ = 0;
  ISource* src_;
  KivCallback cb_{};
  PFNKIVNOTIFY fn_ = nullptr;
  void* data_ = nullptr;
};

// Joins a source to a LineReader. A line's text lives in reader_, so it lasts until the next line
// is cut or this object is gone.
class GetLineObj : public kit::RefCounted<IGetLine, GetLineObj> {
 public:
  GetLineObj(StreamService& svc, ISource* source, int size)
      : RefCounted(&kVtbl), svc_(svc), src_(source), reader_(static_cast<size_t>(size)) {
    ISOURCE_AddRef(src_);
  }
  ~GetLineObj() { ISOURCE_Release(src_); }
  int GetLine(KivGetLine* line, int mode) {
    int r;
    if (auto f = svc_.faults.Result(StreamOp::kGetLine)) {
      r = static_cast<int>(*f);
      // A scripted status leaves the reader and its held bytes alone, so the next unscripted call
      // goes on where the last one stopped. The line is emptied so that no old text shows.
      if (line) *line = KivGetLine{};
    } else {
      r = reader_.Next([this](char* b, int32_t n) { return ISOURCE_Read(src_, b, n); }, mode, line);
    }
    svc_.calls.Record(StreamOp::kGetLine, std::to_string(mode), r);
    return r;
  }
  // Goes straight to the source: after KIV_GETLINE_WAIT no complete line is held for that mode, so
  // only new source bytes can help.
  void Readable(KivCallback* pcb) { ISOURCE_Readable(src_, pcb); }

 private:
  using B = kit::Bridge<IGetLine, GetLineObj>;
  static constexpr IGetLineVtbl kVtbl = {
      B::Slot<&GetLineObj::AddRef>, B::Slot<&GetLineObj::Release>,
      B::Slot<&GetLineObj::QueryInterface>, B::Slot<&GetLineObj::GetLine>,
      B::Slot<&GetLineObj::Readable>};
  StreamService& svc_;
  ISource* src_;
  stream::LineReader reader_;
};

// Each maker sets *out to null before it checks the input, so a refused call leaves no stale
// pointer. The new object takes its own reference to what it wraps.
class SourceUtil : public kit::RefCounted<ISourceUtil, SourceUtil, KIVCLSID_SOURCEUTIL> {
 public:
  explicit SourceUtil(StreamService& svc) : RefCounted(&kVtbl), svc_(svc) {}
  int SourceFromAStream(IAStream* s, ISource** out) {
    if (!out) return EBADPARM;
    *out = nullptr;
    if (!s) return EBADPARM;
    *out = (new StreamSource(svc_, s))->iface();
    return SUCCESS;
  }
  int AStreamFromSource(ISource* src, IAStream** out) {
    if (!out) return EBADPARM;
    *out = nullptr;
    if (!src) return EBADPARM;
    *out = (new SourceStream(svc_, src))->iface();
    return SUCCESS;
  }
  int GetLineFromSource(ISource* src, int size, IGetLine** out) {
    if (!out) return EBADPARM;
    *out = nullptr;
    // A size of 0 must be refused: a reader with maximum 0 would give endless empty truncated
    // pieces without using up a byte.
    if (!src || size < 1 || size > KIV_GETLINE_MAXSIZE) return EBADPARM;
    *out = (new GetLineObj(svc_, src, size))->iface();
    return SUCCESS;
  }

 private:
  using B = kit::Bridge<ISourceUtil, SourceUtil>;
  static constexpr ISourceUtilVtbl kVtbl = {B::Slot<&SourceUtil::AddRef>,
                                            B::Slot<&SourceUtil::Release>,
                                            B::Slot<&SourceUtil::QueryInterface>,
                                            B::Slot<&SourceUtil::SourceFromAStream>,
                                            B::Slot<&SourceUtil::AStreamFromSource>,
                                            B::Slot<&SourceUtil::GetLineFromSource>};
  StreamService& svc_;
};

// The class factories capture the bare service pointer and the objects keep a reference to it, so
// they rely on the host's extension outliving them.
void Attach(Host& host) {
  auto* svc = host.SetExtension("stream", std::make_shared<StreamService>());
  svc->host = &host;
  host.AddService("stream", &svc->faults, &svc->calls);
  host.classes().Register(KIVCLSID_SOURCEUTIL, [svc](KivClsId, void** out) {
    *out = (new SourceUtil(*svc))->iface();
    return SUCCESS;
  });
  host.classes().Register(KIVCLSID_MEMASTREAM, [svc](KivClsId, void** out) {
    *out = (new MemStream(*svc))->iface();
    return SUCCESS;
  });
}

struct StreamSection {
  std::optional<int> blockEvery;
  std::vector<kit::FaultRule> faults;
};

const ScenarioSchema<StreamSection>& Schema() {
  using namespace scenario;
  static const ScenarioSchema<StreamSection> schema(
      "[stream]",
      {
          Integer("block_every", &StreamSection::blockEvery, 0, kI32Max,
                  "every N-th read of each memory stream, source and stream made from a source "
                  "answers `KIV_SOURCE_WAIT` (the reader then waits for `Readable`, which answers "
                  "on a later pass)"),
          Faults(&StreamSection::faults, kit::OpTable::Of<StreamOp>(),
                 "see Faults: `Read` (`:memastream`, `:source`, `:astream`; `result`), `Readable` "
                 "(`drop`, `delay`), `GetLine` (`result`: the status answered), `Set`, `SetEx`, "
                 "`Release` (recorded only)"),
      });
  return schema;
}

void ApplyStream(Host& host, const StreamSection& s, const ScenarioContext&) {
  StreamService* svc = host.Extension<StreamService>("stream");
  // 0 turns blocking off, since ReadFault asks for a value above 0; a missing key leaves the
  // interval as it was.
  if (s.blockEvery) svc->blockEvery = *s.blockEvery;
  ArmFaults(svc->faults, s.faults);
}

}  // namespace

ServiceRegistration StreamRegistration() {
  return {"stream", Attach,
          [] { AddScenarioSection<StreamSection>("stream", Schema(), ApplyStream); }};
}

}  // namespace pelk
