/*
 * Commit passes the piece down first and shows it to the layer only when the sink below accepted a
 * piece that is not empty.
 */
#include "transfer/SinkLayers.h"

namespace transfer {

platform::ErrorCode CSinkLayer::Commit(std::size_t n) {
  const platform::ErrorCode code = m_below.Commit(n);
  if (code == platform::ERROR_SUCCESS && n > 0) Saw(m_pRoom, n);
  return code;
}

void CHashLayer::Saw(const char* piece, std::size_t n) {
  if (m_bHere) m_hasher.Take(piece, n);
  else m_hasher.Advance(m_nFrom + Written());
}

} // namespace transfer
