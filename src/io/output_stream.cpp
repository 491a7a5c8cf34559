// The SDL stream over an output owner (OutputFile::stream), for SDL's own writers.
#include <climits>
#include <cstring>

#include "io/output_file.h"

namespace kavro {

namespace {

OutputFile* owner_of(SDL_RWops* rw) { return static_cast<OutputFile*>(rw->hidden.unknown.data1); }

int stream_seek(SDL_RWops* rw, int offset, int whence) {
  OutputFile* out = owner_of(rw);
  const int how = whence == RW_SEEK_SET ? SEEK_SET : whence == RW_SEEK_CUR ? SEEK_CUR : SEEK_END;
  if (!out->seek(offset, how) || out->tell() > INT_MAX) {
    SDL_SetError("%s", strerror(out->error() != 0 ? out->error() : EOVERFLOW));
    return -1;
  }
  return int(out->tell());
}

int stream_read(SDL_RWops*, void*, int, int) {
  SDL_SetError("the stream is for writing only");
  return -1;
}

int stream_write(SDL_RWops* rw, const void* data, int size, int count) {
  if (size <= 0 || count <= 0) return 0;
  // SDL says itself that a write failed; the owner keeps the reason.
  return owner_of(rw)->write(data, size_t(size) * size_t(count)) ? count : 0;
}

int stream_close(SDL_RWops*) { return 0; }  // the owner frees the stream

}  // namespace

SDL_RWops* OutputFile::stream() {
  if (!stream_) {
    stream_ = SDL_AllocRW();
    if (!stream_) return nullptr;
    stream_->seek = stream_seek;
    stream_->read = stream_read;
    stream_->write = stream_write;
    stream_->close = stream_close;
    stream_->hidden.unknown.data1 = this;
  }
  return stream_;
}

}  // namespace kavro
