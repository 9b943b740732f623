import { describe, expect, it } from 'vitest'
import { idleJob, jobReducer, type JobAction, type JobState } from './jobs'

type S = JobState<'scanning', string, string>
const reduce = jobReducer('scanning')<string, string>
const run = (...actions: JobAction<string, string>[]): S => actions.reduce(reduce, idleJob() as S)

describe('job transitions', () => {
  it.each<[string, JobAction<string, string>[], S]>([
    ['start', [{ type: 'start' }], { state: 'scanning', progress: null, result: null, error: null }],
    [
      'progress',
      [{ type: 'start' }, { type: 'progress', progress: 'p' }],
      { state: 'scanning', progress: 'p', result: null, error: null },
    ],
    [
      'complete drops progress',
      [{ type: 'start' }, { type: 'progress', progress: 'p' }, { type: 'complete', result: 'r' }],
      { state: 'complete', progress: null, result: 'r', error: null },
    ],
    [
      'fail keeps result',
      [{ type: 'complete', result: 'r' }, { type: 'fail', message: 'm' }],
      { state: 'error', progress: null, result: 'r', error: 'm' },
    ],
    [
      'progress after an error scans again, error kept',
      [{ type: 'fail', message: 'm' }, { type: 'progress', progress: 'p' }],
      { state: 'scanning', progress: 'p', result: null, error: 'm' },
    ],
    [
      'start clears everything',
      [{ type: 'complete', result: 'r' }, { type: 'fail', message: 'm' }, { type: 'start' }],
      { state: 'scanning', progress: null, result: null, error: null },
    ],
    ['reset', [{ type: 'complete', result: 'r' }, { type: 'reset' }], idleJob()],
    [
      'stopped drops the run, its late progress is ignored',
      [{ type: 'start' }, { type: 'progress', progress: 'p' }, { type: 'stopped' }, { type: 'progress', progress: 'q' }],
      { state: 'idle', progress: null, result: null, error: null, stopped: true },
    ],
    [
      'start after a stop clears the note',
      [{ type: 'stopped' }, { type: 'start' }, { type: 'progress', progress: 'p' }],
      { state: 'scanning', progress: 'p', result: null, error: null },
    ],
    ['restore shows what was held', [{ type: 'restore', result: 'r' }], { state: 'complete', progress: null, result: 'r', error: null }],
    [
      'restore after the job moved on is dropped',
      [{ type: 'progress', progress: 'p' }, { type: 'restore', result: 'r' }],
      { state: 'scanning', progress: 'p', result: null, error: null },
    ],
    ['replace swaps the outcome shown', [{ type: 'complete', result: 'r' }, { type: 'replace', result: 's' }], { state: 'complete', progress: null, result: 's', error: null }],
    [
      'replace with nothing shown is dropped',
      [{ type: 'start' }, { type: 'replace', result: 's' }],
      { state: 'scanning', progress: null, result: null, error: null },
    ],
  ])('%s', (_, actions, want) => {
    expect(run(...actions)).toEqual(want)
  })

  it('uses the running name it was made with', () => {
    expect(jobReducer('cleaning')(idleJob(), { type: 'start' }).state).toBe('cleaning')
  })
})
