import { describe, expect, it } from 'vitest'
import { causeKey, causeOf, causes, shownError } from './error-words'
import { BridgeError } from './errors'
import { translate } from './i18n'

// What the services send -> the cause -> its words in English and Romanian.
// code: a failure's code in a clean's summary, or a reason of the files the
// trash cannot take; kind: a refused call's error kind.
const table: Array<[{ code?: string; kind?: string }, string, string, string]> = [
  [{ code: 'permission' }, 'permission', "Tidyhawk isn't allowed to change this file or folder.", 'Tidyhawk nu are voie sa modifice acest fisier sau folder.'],
  [{ kind: 'permission' }, 'permission', "Tidyhawk isn't allowed to change this file or folder.", 'Tidyhawk nu are voie sa modifice acest fisier sau folder.'],
  [{ code: 'busy' }, 'busy', 'Another program is using the file. Close it and try again.', 'Alt program foloseste fisierul. Inchide-l si incearca din nou.'],
  [{ code: 'changedSinceScan' }, 'changedSinceScan', 'The file changed after the scan, so it was left as it is.', 'Fisierul s-a schimbat dupa scanare, asa ca a fost lasat cum era.'],
  [{ code: 'goneSinceScan' }, 'goneSinceScan', 'The file was already gone when the clean reached it.', 'Fisierul disparuse deja cand curatarea a ajuns la el.'],
  [{ code: 'readOnly' }, 'readOnly', 'The drive is read-only, so nothing on it can be removed.', 'Discul este doar pentru citire, deci nimic de pe el nu poate fi sters.'],
  [{ code: 'noTrashFolder' }, 'noTrash', 'That drive has no Trash, so its files can only be deleted for good.', 'Acel disc nu are Cos, deci fisierele lui pot fi doar sterse definitiv.'],
  [{ code: 'systemMount' }, 'noTrash', 'That drive has no Trash, so its files can only be deleted for good.', 'Acel disc nu are Cos, deci fisierele lui pot fi doar sterse definitiv.'],
  [{ code: 'crossMount' }, 'crossMount', 'The Trash chosen for them lies on another mount (the disk changed after the scan)', 'Cosul ales pentru ele se afla pe alt punct de montare (discul s-a schimbat dupa scanare)'],
  [{ code: 'diskFull' }, 'diskFull', 'The disk is full. Free some space and try again.', 'Discul este plin. Elibereaza spatiu si incearca din nou.'],
  [{ code: 'notFound' }, 'notFound', 'The file or folder no longer exists.', 'Fisierul sau folderul nu mai exista.'],
  [{ kind: 'notFound' }, 'notFound', 'The file or folder no longer exists.', 'Fisierul sau folderul nu mai exista.'],
  [{ kind: 'cancelled' }, 'cancelled', 'It was stopped before it finished.', 'A fost oprit inainte sa se termine.'],
  [{ kind: 'timeout' }, 'timeout', 'It took too long and was stopped.', 'A durat prea mult si a fost oprit.'],
  [{ kind: 'unreachable' }, 'unreachable', 'The server could not be reached. Check the internet connection.', 'Serverul nu a putut fi contactat. Verifica conexiunea la internet.'],
  [{ kind: 'alreadyDone' }, 'alreadyDone', 'This was done already.', 'Acest lucru a fost facut deja.'],
  [{ kind: 'invalid' }, 'invalid', 'Tidyhawk could not accept this request.', 'Tidyhawk nu a putut accepta aceasta cerere.'],
  [{ kind: 'badSettings' }, 'badSettings', 'The settings file could not be read, so nothing was changed.', 'Fisierul de setari nu a putut fi citit, asa ca nu s-a schimbat nimic.'],
  // A code the page knows wins over the kind; anything it does not know is "unknown".
  [{ code: 'busy', kind: 'permission' }, 'busy', 'Another program is using the file. Close it and try again.', 'Alt program foloseste fisierul. Inchide-l si incearca din nou.'],
  [{ code: 'aCauseOfALaterService' }, 'unknown', 'Something went wrong. The details say what the system reported.', 'Ceva nu a mers. Detaliile arata ce a raportat sistemul.'],
  [{}, 'unknown', 'Something went wrong. The details say what the system reported.', 'Ceva nu a mers. Detaliile arata ce a raportat sistemul.'],
]

describe('failure causes in the user words', () => {
  it.each(table)('%o is %s', (sent, cause, en, ro) => {
    expect(causeOf(sent)).toBe(cause)
    const key = causeKey(causeOf(sent))
    expect(translate('en', key)).toBe(en)
    expect(translate('ro', key)).toBe(ro)
  })

  it('words every cause in both languages', () => {
    expect(new Set(table.map(([, cause]) => cause))).toEqual(new Set(causes))
  })

  it('keeps the system text of a refused call for Details, and its kind for the words', () => {
    expect(shownError(new BridgeError('open "/x": permission denied', 'permission'))).toEqual({
      cause: 'permission',
      raw: 'open "/x": permission denied',
    })
    expect(shownError(new Error('device or resource busy'))).toEqual({ cause: 'unknown', raw: 'device or resource busy' })
  })
})
