// The host's one handle on the engine: seeds the id generator, builds the engine and its JSON API.
// Both live until the process ends.
#pragma once

class NativeAudioManagerInterface;
class TonkEngine;
class TonkJsonApi;

class TonkEngineFacade
{
public:
    explicit TonkEngineFacade(NativeAudioManagerInterface* audioManager);
    // Releases nothing: the engine and the JSON API outlive the host's objects. The engine's loading
    // threads are joined, so none runs on into the process's exit.
    ~TonkEngineFacade();

    TonkEngine* m_pEngine;
    TonkJsonApi* m_pJsonApi;
};
