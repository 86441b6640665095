// A plug-in executable whose factory is exported under another name than the one its Info.plist registers.
extern "C" __attribute__((visibility("default"))) void *SomeOtherFactory(void *, void *)
{
    return nullptr;
}
