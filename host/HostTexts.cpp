/*
 * Looks up a fixed table of English texts and gives back the German or French form of the one
 * asked for. HostTextCount goes through HostText and then puts a number into the result, so both
 * depend on the argument matching a table key byte for byte. The language is worked out from the
 * environment at the first lookup that finds its key and is kept for the rest of the process.
 */
#include "HostTexts.h"

#include <cstdlib>
#include <cstring>

namespace hxhost {

namespace {

// en is both the search key and the English result, so rewording it here without rewording the
// callers leaves them with untranslated text.
struct Translation {
    const char *en, *de, *fr;
};

const Translation kTexts[] = {
    {"Undo Last Touch", "Letztes Touch widerrufen", "Annuler le dernier Touch"},
    {"Nothing to undo.", "Nichts zu widerrufen.", "Rien à annuler."},
    {"The last touch is still running: undo it once it has ended.",
     "Das letzte Touch läuft noch: widerrufen Sie es, wenn es beendet ist.",
     "Le dernier Touch est encore en cours : annulez-le une fois terminé."},
    {"The undo journal is damaged after %d items: those were undone.",
     "Das Widerrufprotokoll ist nach %d Objekten beschädigt: diese wurden widerrufen.",
     "Le journal d'annulation est endommagé après %d éléments : ceux-ci ont été annulés."},
    {"The undo journal cannot be read.", "Das Widerrufprotokoll kann nicht gelesen werden.",
     "Le journal d'annulation ne peut pas être lu."},
    {"Undo: %d items restored.", "Widerrufen: %d Objekte wiederhergestellt.", "Annulation : %d éléments rétablis."},
    {"Not restored: %d items.", "Nicht wiederhergestellt: %d Objekte.", "Non rétablis : %d éléments."},
    {"changed since", "seitdem geändert", "modifié depuis"},
    {"gone", "nicht mehr vorhanden", "disparu"},
    {"replaced", "ersetzt", "remplacé"},
    {"could not be written", "konnte nicht geschrieben werden", "n'a pas pu être écrit"},
    {"Preview", "Vorschau", "Aperçu"},
    {"Preview: %d items would change.", "Vorschau: %d Objekte würden geändert.",
     "Aperçu : %d éléments seraient modifiés."},
    {"Preview: no item would change.", "Vorschau: kein Objekt würde geändert.",
     "Aperçu : aucun élément ne serait modifié."},
    {"Item", "Objekt", "Élément"},
    {"Created", "Erstellt", "Créé"},
    {"Modified", "Geändert", "Modifié"},
    {"now", "jetzt", "actuel"},
    {"new", "neu", "nouveau"},
    {"Save List…", "Liste sichern …", "Enregistrer la liste…"},
    {"Close", "Schließen", "Fermer"},
    {"The first %d items are shown.", "Die ersten %d Objekte werden gezeigt.",
     "Les %d premiers éléments sont affichés."},
    {"The list could not be saved.", "Die Liste konnte nicht gesichert werden.",
     "La liste n'a pas pu être enregistrée."},
    {"Undo", "Widerrufen", "Annuler"},
};

// 0 English, 1 German, 2 French.
int language()
{
    static int chosen = [] {
        for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char *v = getenv(name);
            // Unset and empty variables are passed over; the first one with a value decides. With
            // only LANG=de_AT.UTF-8 set the result is 1, while LANGUAGE=es:de gives 0, because
            // just the first two characters count.
            if (!v || !*v)
                continue;
            if (strncmp(v, "de", 2) == 0)
                return 1;
            if (strncmp(v, "fr", 2) == 0)
                return 2;
            return 0;
        }
        return 0;
    }();
    return chosen;
}

}  // namespace

const char *HostText(const char *english)
{
    for (const Translation &t : kTexts) {
        if (strcmp(t.en, english) == 0)
            return language() == 1 ? t.de : language() == 2 ? t.fr : t.en;
    }
    // This is the caller's own pointer, so the result lives no longer than the argument.
    return english;
}

std::string HostTextCount(const char *english, long long count)
{
    std::string text = HostText(english);
    std::string n = std::to_string(count);
    // The search resumes behind the digits just inserted: with count 12, "Undo: %d items
    // restored." is replaced at 6 and searched again from 8.
    for (size_t at = text.find("%d"); at != std::string::npos; at = text.find("%d", at + n.size()))
        text.replace(at, 2, n);
    return text;
}

}  // namespace hxhost
