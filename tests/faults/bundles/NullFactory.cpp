// A plug-in executable whose factory makes no instance.
extern "C" __attribute__((visibility("default"))) void *MyCMMFactory(void *, void *)
{
    return nullptr;
}
