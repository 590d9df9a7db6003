"""Each catalogue (translations/<catalogue>/, whose .ts fragments make one .qm) holds one text per key:
with two different texts for one (context, source) pair, lrelease keeps one of them without a word."""
import os
import sys
import unittest
import xml.etree.ElementTree as ElementTree

TRANSLATIONS = os.path.join(os.environ['PENVORA_SOURCE_DIR'], 'translations')


def text_of(message):
    """The translation, or the tuple of its plural forms."""
    translation = message.find('translation')
    if translation is None:
        return ''
    forms = [form.text or '' for form in translation.iter('numerusform')]
    return tuple(forms) if forms else translation.text or ''


def texts(folder):
    """Every translation of the catalogue: (context, source) -> {text: [fragments that give it]}."""
    found = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith('.ts'):
            continue
        for context in ElementTree.parse(os.path.join(folder, name)).iter('context'):
            for message in context.iter('message'):
                key = (context.findtext('name'), message.findtext('source'))
                found.setdefault(key, {}).setdefault(text_of(message), []).append(name)
    return found


class TranslationsTest(unittest.TestCase):
    def test_one_text_per_key_in_each_catalogue(self):
        catalogues = sorted(n for n in os.listdir(TRANSLATIONS) if os.path.isdir(os.path.join(TRANSLATIONS, n)))
        self.assertTrue(catalogues)
        for catalogue in catalogues:
            with self.subTest(catalogue=catalogue):
                found = texts(os.path.join(TRANSLATIONS, catalogue))
                self.assertTrue(found, 'no messages in ' + catalogue)
                clashes = {key: given for key, given in found.items() if len(given) > 1}
                self.assertEqual(clashes, {})


if __name__ == '__main__':
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=2)
