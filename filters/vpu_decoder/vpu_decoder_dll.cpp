// The VpuDecoder deliverable's COM server: one factory template with the filter's registration
// data, and the registration exports (DllGetClassObject and DllCanUnloadNow come from the base
// classes).
#include "factory.h"
#include "vpu_decoder_clsid.h"
#include "vpu_decoder_filter.h"

CFactoryTemplate g_Templates[] = {
    {u"VpuDecoder", &CLSID_VpuDecoder, vpu_decoder::CVpuDecoder::CreateInstance, nullptr,
     vpu_decoder::CVpuDecoder::SetupData()},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI CEHOST_EXPORT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
STDAPI CEHOST_EXPORT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
