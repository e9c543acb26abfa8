// The control on a form: created by OleCreate into a storage with our own container
// (test_container.h), activated in place in a hidden window, sized by the host and set back to
// its picture's size (65 x 33 pixels) at once, saved into and loaded from the storage, quickly
// activated, with its events frozen by the container.
//
// Sources: IOleObject, IOleInPlaceObject, IOleInPlaceSite, IQuickActivate, IOleControl and
// OleCreate in Microsoft's OLE documentation (learn.microsoft.com, "oleidl.h", "ocidl.h");
// OLEMISC values from the OLEMISC enumeration page (RECOMPOSEONRESIZE 0x1, CANTLINKINSIDE 0x10,
// INSIDEOUT 0x80, ACTIVATEWHENVISIBLE 0x100, NOUIACTIVATE 0x4000, SETCLIENTSITEFIRST 0x20000);
// VIEWSTATUS_OPAQUE 1 from the VIEWSTATUS enumeration page; HIMETRIC, 0.01 mm.
#include <gtest/gtest.h>

#include <ole2.h>

#include <string>
#include <utility>
#include <vector>

#include "com_test_support.h"
#include "test_container.h"

namespace ostrane::windows::test {
namespace {

constexpr DWORD kMiscStatus = 0x1 | 0x10 | 0x80 | 0x100 | 0x4000 | 0x20000;  // 147857
constexpr LONG kPictureWidth = 65;
constexpr LONG kPictureHeight = 33;

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Text(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

void ExpectExtentIsThePicture(IOleObject* object) {
  const SIZEL picture = HimetricOfPixels(kPictureWidth, kPictureHeight);
  SIZEL extent{};
  ASSERT_HRESULT_SUCCEEDED(object->GetExtent(DVASPECT_CONTENT, &extent));
  EXPECT_EQ(extent.cx, picture.cx);
  EXPECT_EQ(extent.cy, picture.cy);
}

// A storage in memory, as a container gives each embedded object.
HRESULT MemoryStorage(ComPtr<IStorage>& storage) {
  ComPtr<ILockBytes> bytes;
  HRESULT hr = CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.out());
  if (SUCCEEDED(hr)) {
    hr = StgCreateDocfileOnILockBytes(
        bytes.get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, storage.out());
  }
  return hr;
}

class FormContainerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(window.get(), nullptr);
    ASSERT_HRESULT_SUCCEEDED(MemoryStorage(storage));
    ASSERT_HRESULT_SUCCEEDED(OleCreate(CLSID_OstraneControl, IID_IOleObject, OLERENDER_DRAW,
                                       nullptr, &site, storage.get(), object.outVoid()));
    ASSERT_HRESULT_SUCCEEDED(object->QueryInterface(IID_IOleInPlaceObject, inPlace.outVoid()));
    site.control = inPlace.get();
  }

  void TearDown() override {
    if (object.get()) {
      object->Close(OLECLOSE_NOSAVE);
      object->SetClientSite(nullptr);
    }
    site.control = nullptr;
  }

  HWND ControlWindow() {
    HWND control = nullptr;
    EXPECT_HRESULT_SUCCEEDED(inPlace->GetWindow(&control));
    return control;
  }

  HiddenWindow window;
  TestSite site{window.get(), RECT{10, 20, 210, 120}};  // 200 x 100 offered
  ComPtr<IStorage> storage;
  ComPtr<IOleObject> object;
  ComPtr<IOleInPlaceObject> inPlace;
};

TEST_F(FormContainerTest, OleCreateGivesAControlWithItsStatusAndTheClientSite) {
  DWORD status = 0;
  ASSERT_HRESULT_SUCCEEDED(object->GetMiscStatus(DVASPECT_CONTENT, &status));
  EXPECT_EQ(status, kMiscStatus);
  ComPtr<IOleClientSite> given;
  ASSERT_HRESULT_SUCCEEDED(object->GetClientSite(given.out()));
  EXPECT_EQ(given.get(), static_cast<IOleClientSite*>(&site));
  CLSID user{};
  ASSERT_HRESULT_SUCCEEDED(object->GetUserClassID(&user));
  EXPECT_TRUE(IsEqualCLSID(user, CLSID_OstraneControl));
  // OleCreate initialised it through IPersistStorage: the defaults are in place, and a second
  // initialisation is refused.
  ComPtr<IOstraneControl> control;
  ASSERT_HRESULT_SUCCEEDED(object->QueryInterface(IID_IOstraneControl, control.outVoid()));
  LONG retries = 0;
  ASSERT_HRESULT_SUCCEEDED(control->get_retries(&retries));
  EXPECT_EQ(retries, 3);
  ComPtr<IPersistStorage> persist;
  ASSERT_HRESULT_SUCCEEDED(object->QueryInterface(IID_IPersistStorage, persist.outVoid()));
  EXPECT_EQ(persist->InitNew(storage.get()), CO_E_ALREADYINITIALIZED);
  ExpectExtentIsThePicture(object.get());
}

TEST_F(FormContainerTest, InPlaceActivationMakesAChildWindowOfThePicturesSize) {
  RECT offered{10, 20, 210, 120};
  ASSERT_HRESULT_SUCCEEDED(
      object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, window.get(), &offered));
  EXPECT_EQ(site.activations, 1);
  const HWND control = ControlWindow();
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(GetParent(control), window.get());
  // The 200 x 100 rectangle offered snaps back to the picture at its top-left corner.
  const RECT kept{10, 20, 10 + kPictureWidth, 20 + kPictureHeight};
  EXPECT_TRUE(SameRect(ChildRect(control), kept)) << Text(ChildRect(control));
  ASSERT_EQ(site.posRectChanges.size(), 1u);
  EXPECT_TRUE(SameRect(site.posRectChanges[0], kept)) << Text(site.posRectChanges[0]);
  ExpectExtentIsThePicture(object.get());

  // An active control is not activated twice.
  ASSERT_HRESULT_SUCCEEDED(
      object->DoVerb(OLEIVERB_SHOW, nullptr, &site, 0, window.get(), &offered));
  EXPECT_EQ(site.activations, 1);

  ComPtr<IOleInPlaceActiveObject> active;
  ASSERT_HRESULT_SUCCEEDED(object->QueryInterface(IID_IOleInPlaceActiveObject, active.outVoid()));
  HWND same = nullptr;
  ASSERT_HRESULT_SUCCEEDED(active->GetWindow(&same));
  EXPECT_EQ(same, control);

  ASSERT_HRESULT_SUCCEEDED(inPlace->InPlaceDeactivate());
  EXPECT_EQ(site.deactivations, 1);
  EXPECT_FALSE(IsWindow(control));
  HWND none = nullptr;
  EXPECT_HRESULT_FAILED(inPlace->GetWindow(&none));
}

TEST_F(FormContainerTest, EveryResizeByTheHostSnapsBackToThePicture) {
  RECT offered{10, 20, 210, 120};
  ASSERT_HRESULT_SUCCEEDED(
      object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, window.get(), &offered));
  const HWND control = ControlWindow();
  site.posRectChanges.clear();

  struct Case {
    const char* name;
    SIZEL asked;  // HIMETRIC
  };
  for (const Case& c : {Case{"larger", {5000, 3000}}, Case{"smaller", {100, 100}},
                        Case{"wider only", {4000, HimetricOfPixels(0, kPictureHeight).cy}},
                        Case{"empty", {0, 0}}}) {
    SCOPED_TRACE(c.name);
    SIZEL asked = c.asked;
    EXPECT_HRESULT_SUCCEEDED(object->SetExtent(DVASPECT_CONTENT, &asked));
    ExpectExtentIsThePicture(object.get());
    EXPECT_TRUE(SameRect(ChildRect(control), RECT{10, 20, 75, 53})) << Text(ChildRect(control));
  }
  // The picture's own size is no resize: nothing to set back.
  site.posRectChanges.clear();
  SIZEL own = HimetricOfPixels(kPictureWidth, kPictureHeight);
  EXPECT_HRESULT_SUCCEEDED(object->SetExtent(DVASPECT_CONTENT, &own));
  EXPECT_TRUE(site.posRectChanges.empty());
  SIZEL other{100, 100};
  EXPECT_EQ(object->SetExtent(DVASPECT_ICON, &other), DV_E_DVASPECT);

  // A new rectangle from the container moves the control and keeps its size.
  const RECT moved{40, 50, 340, 250};
  ASSERT_HRESULT_SUCCEEDED(inPlace->SetObjectRects(&moved, &moved));
  const RECT kept{40, 50, 40 + kPictureWidth, 50 + kPictureHeight};
  EXPECT_TRUE(SameRect(ChildRect(control), kept)) << Text(ChildRect(control));
  ASSERT_FALSE(site.posRectChanges.empty());
  EXPECT_TRUE(SameRect(site.posRectChanges.back(), kept)) << Text(site.posRectChanges.back());
}

TEST_F(FormContainerTest, CloseDeactivatesAndSavesADirtyControlOnlyWhenAsked) {
  RECT offered{10, 20, 210, 120};
  ASSERT_HRESULT_SUCCEEDED(
      object->DoVerb(OLEIVERB_PRIMARY, nullptr, &site, 0, window.get(), &offered));
  ComPtr<IOstraneControl> control;
  ASSERT_HRESULT_SUCCEEDED(object->QueryInterface(IID_IOstraneControl, control.outVoid()));
  ASSERT_HRESULT_SUCCEEDED(control->put_retries(7));

  ASSERT_HRESULT_SUCCEEDED(object->Close(OLECLOSE_NOSAVE));
  EXPECT_EQ(site.deactivations, 1);
  EXPECT_EQ(site.saves, 0);
  ASSERT_HRESULT_SUCCEEDED(object->Close(OLECLOSE_SAVEIFDIRTY));
  EXPECT_EQ(site.saves, 1);
}

TEST_F(FormContainerTest, TheStorageCarriesTheSettingsToANewControl) {
  ComPtr<IOstraneControl> control;
  ASSERT_HRESULT_SUCCEEDED(object->QueryInterface(IID_IOstraneControl, control.outVoid()));
  ASSERT_HRESULT_SUCCEEDED(control->put_retries(7));
  TestBstr neuronId(L"0102030405AB");
  ASSERT_HRESULT_SUCCEEDED(control->put_NeuronId(neuronId.get()));
  ComPtr<IPersistStorage> persist;
  ASSERT_HRESULT_SUCCEEDED(object->QueryInterface(IID_IPersistStorage, persist.outVoid()));
  EXPECT_EQ(persist->IsDirty(), S_OK);
  ASSERT_HRESULT_SUCCEEDED(OleSave(persist.get(), storage.get(), TRUE));
  ASSERT_HRESULT_SUCCEEDED(persist->SaveCompleted(nullptr));
  EXPECT_EQ(persist->IsDirty(), S_FALSE);

  // OleLoad finds the class in the storage and loads a new control from it.
  ComPtr<IOstraneControl> loaded;
  ASSERT_HRESULT_SUCCEEDED(OleLoad(storage.get(), IID_IOstraneControl, nullptr, loaded.outVoid()));
  LONG retries = 0;
  ASSERT_HRESULT_SUCCEEDED(loaded->get_retries(&retries));
  EXPECT_EQ(retries, 7);
  TestBstr read;
  ASSERT_HRESULT_SUCCEEDED(loaded->get_NeuronId(read.out()));
  EXPECT_EQ(read.text(), L"0102030405AB");

  // A storage without the control's stream is not a control's storage.
  ComPtr<IStorage> empty;
  ASSERT_HRESULT_SUCCEEDED(MemoryStorage(empty));
  ComPtr<IPersistStorage> fresh;
  ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_OstraneControl, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IPersistStorage, fresh.outVoid()));
  EXPECT_EQ(fresh->Load(empty.get()), STG_E_FILENOTFOUND);
}

TEST(QuickActivation, OneCallAdvisesTheContainersSinksAndGivesTheStatus) {
  ComPtr<IQuickActivate> quick;
  ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_OstraneControl, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IQuickActivate, quick.outVoid()));
  HiddenWindow window;
  TestSite site(window.get(), RECT{0, 0, 100, 100});
  EventSink events;
  ChangeSink properties;
  QACONTAINER container{};
  container.cbSize = sizeof(container);
  container.pClientSite = &site;
  container.pUnkEventSink = &events;
  container.pPropertyNotifySink = &properties;
  QACONTROL answer{};
  answer.cbSize = sizeof(answer);
  ASSERT_HRESULT_SUCCEEDED(quick->QuickActivate(&container, &answer));
  EXPECT_EQ(answer.dwMiscStatus, kMiscStatus);
  EXPECT_EQ(answer.dwViewStatus, 1u);  // VIEWSTATUS_OPAQUE
  EXPECT_NE(answer.dwEventCookie, 0u);
  EXPECT_NE(answer.dwPropNotifyCookie, 0u);

  ComPtr<IOleObject> object;
  ASSERT_HRESULT_SUCCEEDED(quick->QueryInterface(IID_IOleObject, object.outVoid()));
  ComPtr<IOleClientSite> given;
  ASSERT_HRESULT_SUCCEEDED(object->GetClientSite(given.out()));
  EXPECT_EQ(given.get(), static_cast<IOleClientSite*>(&site));

  // The property sink hears a write (retries is DISPID 6).
  ComPtr<IOstraneControl> control;
  ASSERT_HRESULT_SUCCEEDED(quick->QueryInterface(IID_IOstraneControl, control.outVoid()));
  ASSERT_HRESULT_SUCCEEDED(control->put_retries(5));
  EXPECT_EQ(properties.changed, std::vector<DISPID>{6});

  SIZEL asked{9000, 9000};
  ASSERT_HRESULT_SUCCEEDED(quick->SetContentExtent(&asked));
  SIZEL extent{};
  ASSERT_HRESULT_SUCCEEDED(quick->GetContentExtent(&extent));
  const SIZEL picture = HimetricOfPixels(kPictureWidth, kPictureHeight);
  EXPECT_EQ(extent.cx, picture.cx);
  EXPECT_EQ(extent.cy, picture.cy);

  QACONTAINER tooShort{};
  tooShort.cbSize = 4;
  EXPECT_EQ(quick->QuickActivate(&tooShort, &answer), E_INVALIDARG);

  object->SetClientSite(nullptr);
  ComPtr<IConnectionPointContainer> points;
  ASSERT_HRESULT_SUCCEEDED(quick->QueryInterface(IID_IConnectionPointContainer, points.outVoid()));
  for (const auto& [iid, cookie] :
       {std::pair{DIID__IOstraneControlEvents, answer.dwEventCookie},
        std::pair{IID_IPropertyNotifySink, answer.dwPropNotifyCookie}}) {
    ComPtr<IConnectionPoint> point;
    ASSERT_HRESULT_SUCCEEDED(points->FindConnectionPoint(iid, point.out()));
    EXPECT_HRESULT_SUCCEEDED(point->Unadvise(cookie));
  }
}

TEST(OleControl, FrozenEventsAreDroppedAndThawedOnesDelivered) {
  ComPtr<IOstraneControl> control;
  ASSERT_HRESULT_SUCCEEDED(CreateControl(control));
  ASSERT_HRESULT_SUCCEEDED(PrepareDemoDownload(control.get()));
  ComPtr<IOleControl> ole;
  ASSERT_HRESULT_SUCCEEDED(control->QueryInterface(IID_IOleControl, ole.outVoid()));
  CONTROLINFO info{};
  info.cb = sizeof(info);
  ASSERT_HRESULT_SUCCEEDED(ole->GetControlInfo(&info));
  EXPECT_EQ(info.cAccel, 0);
  EXPECT_EQ(info.hAccel, nullptr);

  EventSink sink;
  Connection connection(control.get(), &sink);
  ASSERT_HRESULT_SUCCEEDED(connection.advised());
  // Frozen twice, thawed once: still frozen.
  ASSERT_HRESULT_SUCCEEDED(ole->FreezeEvents(TRUE));
  ASSERT_HRESULT_SUCCEEDED(ole->FreezeEvents(TRUE));
  ASSERT_HRESULT_SUCCEEDED(ole->FreezeEvents(FALSE));
  ::OstraneResult result = static_cast<::OstraneResult>(-1);
  ASSERT_HRESULT_SUCCEEDED(control->DownloadDevice(&result));
  EXPECT_EQ(result, OstraneResult_succeed);
  EXPECT_TRUE(sink.events.empty());

  ASSERT_HRESULT_SUCCEEDED(ole->FreezeEvents(FALSE));
  ASSERT_HRESULT_SUCCEEDED(control->DownloadDevice(&result));
  EXPECT_EQ(result, OstraneResult_succeed);
  EXPECT_EQ(sink.events, ExpectedDemoEvents());
}

}  // namespace
}  // namespace ostrane::windows::test
