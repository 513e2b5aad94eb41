#include "TonkEngineFacade.h"

#include "Platform.h"
#include "TonkEngine.h"
#include "TonkJsonApi.h"

#include <cstdlib>
#include <ctime>

TonkEngineFacade::TonkEngineFacade(NativeAudioManagerInterface* audioManager)
{
    // Loop and idea ids are drawn from the C library's generator.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    tonkKeepLargeBuffersMapped();
    m_pEngine = new TonkEngine(audioManager);
    m_pJsonApi = new TonkJsonApi(m_pEngine);
}

TonkEngineFacade::~TonkEngineFacade()
{
    m_pEngine->stopLoading();
}
