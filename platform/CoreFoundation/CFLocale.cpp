// CFLocale: locale identifiers checked and canonicalised by ICU; the current one from the environment.
#include "CFTimeInternal.h"

#include <unicode/locid.h>

#include <cstdlib>
#include <functional>

namespace hx::cf {

namespace {

CFLocaleRef toRef(Locale *locale)
{
    return reinterpret_cast<CFLocaleRef>(static_cast<Object *>(locale));
}

// ICU's canonical form of an identifier ("de-DE" becomes "de_DE"), or empty when ICU
// cannot read it. The empty identifier is the root locale and stays empty.
bool canonicalIdentifier(const std::string &id, std::string &out)
{
    if (id.find('\0') != std::string::npos)
        return false;
    icu::Locale locale(id.c_str());
    if (locale.isBogus())
        return false;
    out = locale.getName();
    return true;
}

// The POSIX locale name that decides how dates are shown: LC_ALL, LC_TIME, LANG, the first
// that is set and not empty.
std::string environmentLocaleName()
{
    for (const char *variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char *value = getenv(variable);
        if (value && *value)
            return value;
    }
    return {};
}

}  // namespace

Locale::~Locale()
{
    if (identifierString)
        CFRelease(identifierString);
}

bool Locale::equals(const Object &other) const
{
    return identifier == static_cast<const Locale &>(other).identifier;
}

CFHashCode Locale::hash() const
{
    return std::hash<std::string>{}(identifier);
}

std::u16string Locale::description() const
{
    return fromUTF8(identifier);
}

}  // namespace hx::cf

using namespace hx::cf;

// The type ID every locale carries.
CFTypeID CFLocaleGetTypeID(void)
{
    return kTypeLocale;
}

// A new locale for the user's environment: "de_DE.UTF-8" and "de_DE@euro" give "de_DE";
// "C", "POSIX", nothing set, or a name ICU cannot read give "en_US_POSIX". The caller releases it.
CFLocaleRef CFLocaleCopyCurrent(void)
{
    std::string name = environmentLocaleName();
    size_t cut = name.find_first_of(".@");
    if (cut != std::string::npos)
        name.erase(cut);
    std::string identifier;
    if (name.empty() || name == "C" || name == "POSIX" || !canonicalIdentifier(name, identifier) ||
        identifier.empty())
        identifier = "en_US_POSIX";
    return toRef(new Locale(identifier));
}

// A new locale for an identifier in ICU's canonical form, or NULL when the identifier is not
// a string or ICU cannot read it. The caller releases it.
CFLocaleRef CFLocaleCreate(CFAllocatorRef, CFStringRef localeIdentifier)
{
    if (!checked(localeIdentifier, kTypeString))
        return nullptr;
    std::string identifier;
    if (!canonicalIdentifier(toUTF8(localeIdentifier), identifier))
        return nullptr;
    return toRef(new Locale(identifier));
}

// The locale's identifier, owned by the locale; NULL for anything that is not a locale.
CFStringRef CFLocaleGetIdentifier(CFLocaleRef locale)
{
    Locale *object = as<Locale>(locale, kTypeLocale);
    if (!object)
        return nullptr;
    if (!object->identifierString)
        object->identifierString = createStringFromUTF8(object->identifier);
    return object->identifierString;
}
