#include "windows/connection_point_enumerator.h"

#include <algorithm>
#include <new>

namespace ostrane::windows {

HRESULT ConnectionPointEnumerator::Create(std::vector<IConnectionPoint*> points,
                                          IEnumConnectionPoints** enumerator) {
  if (!enumerator) return E_POINTER;
  *enumerator = new (std::nothrow) ConnectionPointEnumerator(std::move(points), 0);
  return *enumerator ? S_OK : E_OUTOFMEMORY;
}

ConnectionPointEnumerator::ConnectionPointEnumerator(std::vector<IConnectionPoint*> points,
                                                     std::size_t position)
    : points_(std::move(points)), position_(position) {
  for (IConnectionPoint* point : points_) point->AddRef();
}

ConnectionPointEnumerator::~ConnectionPointEnumerator() {
  for (IConnectionPoint* point : points_) point->Release();
}

HRESULT ConnectionPointEnumerator::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IEnumConnectionPoints)) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  *object = static_cast<IEnumConnectionPoints*>(this);
  AddRef();
  return S_OK;
}

ULONG ConnectionPointEnumerator::AddRef() {
  return ++references_;
}

ULONG ConnectionPointEnumerator::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT ConnectionPointEnumerator::Next(ULONG count, IConnectionPoint** points, ULONG* fetched) {
  if (!points || (count > 1 && !fetched)) return E_POINTER;
  ULONG given = 0;
  while (given < count && position_ < points_.size()) {
    points[given] = points_[position_++];
    points[given]->AddRef();
    ++given;
  }
  if (fetched) *fetched = given;
  return given == count ? S_OK : S_FALSE;
}

HRESULT ConnectionPointEnumerator::Skip(ULONG count) {
  const std::size_t left = points_.size() - position_;
  position_ += std::min<std::size_t>(count, left);
  return count <= left ? S_OK : S_FALSE;
}

HRESULT ConnectionPointEnumerator::Reset() {
  position_ = 0;
  return S_OK;
}

HRESULT ConnectionPointEnumerator::Clone(IEnumConnectionPoints** copy) {
  if (!copy) return E_POINTER;
  *copy = new (std::nothrow) ConnectionPointEnumerator(points_, position_);
  return *copy ? S_OK : E_OUTOFMEMORY;
}

}  // namespace ostrane::windows
