// Benchmarks of the backend's functions on the local stack (scripts/bench-backend).
// The functions run as a process of their own (backend/local/serve.ts), as a
// function instance would, and are called over HTTP:
//
// 1. overhead: the function's own time for 10 s of audio (request in to the
//    provider call, and provider answer to the response);
// 2. concurrency: 50 transcribe calls at once from 10 users, every answer
//    and every row checked, and the throughput;
// 3. a 10-minute recording's body (limit raised to 600 s): the time to read
//    and decode it, and how far the function's peak resident set grows.
//
// Environment as for the functions' tests: MURMO_STANDIN_EXECUTABLE and
// MURMO_TEST_DATABASE_URL.

import { readAudioBody } from "../../backend/supabase/functions/_shared/body.ts";
import {
  addUser,
  clientBody,
  listeningAddress,
  ownerDatabase,
  pcm,
  Standin,
  testConfig,
  userToken,
  wav,
} from "../../backend/supabase/functions/tests/helpers.ts";

function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

const body = (audio: Uint8Array) => JSON.stringify(clientBody(audio));
const mb = (n: number) => (n / 1e6).toFixed(1);

const standin = await Standin.start();
const sql = ownerDatabase();
const users: string[] = [];
for (let i = 0; i < 10; i++) users.push(await addUser(sql, `bench${i}@example.com`));
const tokens = await Promise.all(users.map((u) => userToken(u)));
const config = testConfig(standin);

const child = new Deno.Command(Deno.execPath(), {
  args: ["run", "--allow-net", "--allow-env", "--allow-read", "local/serve.ts"],
  env: {
    SUPABASE_DB_URL: config.databaseUrl,
    MURMO_PROVIDER_BASE_URL: config.providerBaseUrl,
    MURMO_PROVIDER_API_KEY: config.providerApiKey,
    MURMO_JWT_SECRET: config.jwtSecret,
    MURMO_MAX_AUDIO_SECONDS: "600",
  },
  stdout: "piped",
  stderr: "null",
}).spawn();
const url = `http://${await listeningAddress(child, "MURMO_FUNCTIONS")}/functions/v1/transcribe`;
// The kernel keeps the peak resident set of a process (VmHWM).
const peakRss = async () => {
  const status = await Deno.readTextFile(`/proc/${child.pid}/status`);
  return Number(/VmHWM:\s+(\d+) kB/.exec(status)![1]) * 1024;
};
let seed = 1000;

async function call(token: string, payload: BodyInit, length?: number) {
  const started = performance.now();
  const headers: Record<string, string> = {
    authorization: `Bearer ${token}`,
    "content-type": "application/json",
    "x-app-version": "1.5.6",
  };
  if (length !== undefined) headers["content-length"] = String(length);
  const answer = await fetch(url, { method: "POST", headers, body: payload });
  const json = await answer.json();
  return { status: answer.status, json, ms: performance.now() - started };
}

try {
  // 1. Overhead for 10 s of audio.
  const overheads: number[] = [];
  const totals: number[] = [];
  const runs = 60;
  for (let i = 0; i < runs + 5; i++) {
    const result = await call(tokens[0], body(wav(pcm(10, ++seed))));
    if (result.status !== 200) throw new Error(`overhead run: ${result.status} ${JSON.stringify(result.json)}`);
    if (i < 5) continue; // warm-up
    const latency = result.json.processing.latency_ms;
    overheads.push(latency.total - latency.stt - latency.correction);
    totals.push(result.ms);
  }
  console.log(
    `overhead, 10 s of audio (${runs} runs): the function's own time p50 ${percentile(overheads, 50)} ms, ` +
      `p95 ${percentile(overheads, 95)} ms, max ${Math.max(...overheads)} ms; ` +
      `whole request p50 ${percentile(totals, 50).toFixed(1)} ms`,
  );

  // 2. 50 concurrent calls from 10 users.
  await sql`delete from public.transcriptions where user_id in ${sql(users)}`;
  const bodies = Array.from({ length: 50 }, () => body(wav(pcm(5, ++seed))));
  const started = performance.now();
  const results = await Promise.all(bodies.map((text, i) => call(tokens[i % 10], text)));
  const wall = performance.now() - started;
  const failed = results.filter((r) => r.status !== 200 || !r.json.transcription?.id);
  const [{ count }] = await sql`select count(*)::int as count from public.transcriptions where user_id in ${
    sql(users)
  }`;
  const ids = new Set(results.map((r) => r.json.transcription?.id));
  console.log(
    `concurrency: 50 calls from 10 users in ${wall.toFixed(0)} ms = ${(50 / (wall / 1000)).toFixed(1)} calls/s; ` +
      `latency p50 ${percentile(results.map((r) => r.ms), 50).toFixed(0)} ms, ` +
      `p95 ${percentile(results.map((r) => r.ms), 95).toFixed(0)} ms; ` +
      `${failed.length} failed, ${count} rows, ${ids.size} distinct ids`,
  );
  if (failed.length || count !== 50 || ids.size !== 50) throw new Error("calls failed or rows were lost");

  // 3. A 10-minute recording.
  const long = body(wav(pcm(600, ++seed)));
  const decodeRuns: number[] = [];
  const portableRuns: number[] = [];
  for (let i = 0; i < 6; i++) {
    const portable = i % 2 === 1;
    const t = performance.now();
    await readAudioBody(new Request("http://x/", { method: "POST", body: long }), {
      field: "audio_wav_base64",
      maxAudioBytes: 600 * 32000 + 4096,
      portable,
    });
    (portable ? portableRuns : decodeRuns).push(performance.now() - t);
  }
  // The body leaves this process as a stream from a file.
  const file = await Deno.makeTempFile();
  await Deno.writeTextFile(file, long);
  const before = await peakRss();
  const upload = await Deno.open(file);
  const result = await call(tokens[1], upload.readable, long.length);
  const grown = (await peakRss()) - before;
  await Deno.remove(file);
  if (result.status !== 200) throw new Error(`10-minute recording: ${result.status} ${JSON.stringify(result.json)}`);
  console.log(
    `10-minute recording: body ${mb(long.length)} MB (WAV ${mb(600 * 32000 + 44)} MB); ` +
      `reading and decoding it ${percentile(decodeRuns, 50).toFixed(0)} ms ` +
      `(${percentile(portableRuns, 50).toFixed(0)} ms decoding in script); ` +
      `whole request ${result.ms.toFixed(0)} ms (stt ${result.json.processing.latency_ms.stt} ms at the stand-in); ` +
      `the function's peak resident set grew by ${mb(grown)} MB`,
  );
} finally {
  child.kill();
  await child.status;
  await sql`delete from auth.users where id in ${sql(users)}`;
  await sql.end();
  await standin.stop();
}
