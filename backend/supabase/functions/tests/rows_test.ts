// The tables' row rules, as two signed-in users and as the anonymous key
// would meet them through the REST interface: logged in as `authenticator`,
// taking on the role of the token with its claims for one transaction.

import assert from "node:assert/strict";
import { postgres } from "../_shared/deps.ts";
import { addUser, ownerDatabase, required } from "./helpers.ts";

type Pg = ReturnType<typeof postgres>;

Deno.test("row rules", async (t) => {
  const owner = ownerDatabase();
  const password = crypto.randomUUID();
  await owner.unsafe(`alter role authenticator password '${password}'`);
  const url = new URL(required("MURMO_TEST_DATABASE_URL"));
  url.username = "authenticator";
  url.password = password;
  const api: Pg = postgres(url.toString(), { max: 2, onnotice: () => {} });
  const ana = await addUser(owner, "ana.rows@example.com");
  const bia = await addUser(owner, "bia.rows@example.com");

  // Runs `work` as the REST interface would for a token of `role` (and
  // `user`); the transaction is rolled back unless `keep`.
  async function as<T>(role: "authenticated" | "anon", user: string | null, work: (tx: Pg) => Promise<T>, keep = true) {
    const claims = JSON.stringify(user ? { sub: user, role } : { role });
    let result: T;
    await api.begin(async (tx) => {
      await tx`select set_config('role', ${role}, true), set_config('request.jwt.claims', ${claims}, true)`;
      result = await work(tx as unknown as Pg);
      if (!keep) throw new Error("rollback");
    }).catch((e) => {
      if (keep || e.message !== "rollback") throw e;
    });
    return result!;
  }
  async function refused(promise: Promise<unknown>, code: string, what: string) {
    await assert.rejects(promise, (e: { code?: string }) => e.code === code, what);
  }

  try {
    await t.step("each user inserts and reads only their own events and tickets", async () => {
      await as(
        "authenticated",
        ana,
        (tx) =>
          tx`insert into client_events (user_id, device_id, app_version, event_type, severity, message, details)
           values (${ana}, 'd1', '1.5.6', 'transcribe_timeout', 'warning', 'Timeout during transcribe', '{}')`,
      );
      await as(
        "authenticated",
        ana,
        (tx) => tx`insert into support_tickets (user_id, subject, message) values (${ana}, 'Ajuda', 'Olá')`,
      );
      await as(
        "authenticated",
        bia,
        (tx) =>
          tx`insert into client_events (user_id, event_type, severity, message, details)
           values (${bia}, 'postprocess_failed', 'warning', 'x', '{"code": 1}')`,
      );

      const anaEvents = await as("authenticated", ana, (tx) => tx`select user_id, event_type from client_events`);
      assert.deepEqual(
        anaEvents.map((r) => r.user_id),
        [ana],
      );
      const biaTickets = await as("authenticated", bia, (tx) => tx`select * from support_tickets`);
      assert.equal(biaTickets.length, 0, "nobody reads another user's tickets");
      const biaEvents = await as("authenticated", bia, (tx) => tx`select event_type from client_events`);
      assert.deepEqual(biaEvents.map((r) => r.event_type), ["postprocess_failed"]);
    });

    await t.step("a row in another user's name is refused", async () => {
      for (
        const [table, insert] of [
          [
            "client_events",
            (tx: Pg) => tx`insert into client_events (user_id, event_type, message) values (${bia}, 'x', 'y')`,
          ],
          [
            "support_tickets",
            (tx: Pg) => tx`insert into support_tickets (user_id, subject, message) values (${bia}, 's', 'm')`,
          ],
          [
            "transcriptions",
            (tx: Pg) =>
              tx`insert into transcriptions (user_id, source, language, stt_model, audio_duration_seconds, audio_sha256,
                                         original_text, correction_state)
             values (${bia}, 'transcribe', 'pt', 'm', 1, ${"0".repeat(64)}, 'oi', 'none')`,
          ],
        ] as const
      ) {
        await refused(as("authenticated", ana, insert), "42501", table);
      }
    });

    await t.step("an event queued without a user is kept under the user who sends it", async () => {
      const [row] = await as(
        "authenticated",
        bia,
        (tx) =>
          tx`insert into client_events (event_type, severity, message, details)
           values ('outbox_dropped_oldest', 'warning', 'Dropped', '{}') returning user_id`,
      );
      assert.equal(row.user_id, bia);
    });

    await t.step("another user's transcriptions can be neither read, changed nor removed", async () => {
      const [{ id }] = await owner`
        insert into transcriptions (user_id, source, language, stt_model, audio_duration_seconds, audio_sha256,
                                    original_text, correction_state)
        values (${ana}, 'transcribe', 'pt', 'm', 1, ${"a".repeat(64)}, 'segredo da ana', 'pending') returning id`;
      assert.equal(
        (await as("authenticated", bia, (tx) => tx`select * from transcriptions where id = ${id}`)).length,
        0,
      );
      await refused(
        as("authenticated", bia, (tx) => tx`update transcriptions set corrected_text = 'x' where id = ${id}`),
        "42501",
        "another user's row",
      );
      const removed = await as(
        "authenticated",
        bia,
        (tx) => tx`delete from transcriptions where id = ${id} returning id`,
      );
      assert.equal(removed.length, 0);
      const own = await as("authenticated", ana, (tx) => tx`select original_text from transcriptions where id = ${id}`);
      assert.equal(own[0].original_text, "segredo da ana");
      // Nor can its owner hand it to someone else.
      await refused(
        as("authenticated", ana, (tx) => tx`update transcriptions set user_id = ${bia} where id = ${id}`),
        "42501",
        "user_id is not writable",
      );
    });

    await t.step("only the functions write transcriptions: a user reads and removes their own, no more", async () => {
      // Through the table a user could plant a transcript that a repeated
      // recording would then be answered with.
      await refused(
        as(
          "authenticated",
          ana,
          (tx) =>
            tx`insert into transcriptions (user_id, source, language, stt_model, audio_duration_seconds, audio_sha256,
                                         original_text, correction_state)
             values (${ana}, 'transcribe', 'pt', 'm', 1, ${"b".repeat(64)}, 'plantado', 'done')`,
        ),
        "42501",
        "a user's insert of their own row",
      );
      await refused(
        as(
          "authenticated",
          ana,
          (tx) =>
            tx`insert into transcriptions (source, language, stt_model, audio_duration_seconds, audio_sha256,
                                         original_text, correction_state)
             values ('transcribe', 'pt', 'm', 1, ${"b".repeat(64)}, 'plantado', 'done')`,
        ),
        "42501",
        "an insert taking the user's id by default",
      );
      const [{ id }] = await owner`
        insert into transcriptions (user_id, source, language, stt_model, audio_duration_seconds, audio_sha256,
                                    original_text, correction_state)
        values (${ana}, 'transcribe', 'pt', 'm', 1, ${"c".repeat(64)}, 'o que ela disse', 'pending') returning id`;
      for (
        const [what, update] of [
          ["the text", (tx: Pg) => tx`update transcriptions set corrected_text = 'outra coisa' where id = ${id}`],
          ["the state", (tx: Pg) => tx`update transcriptions set correction_state = 'done' where id = ${id}`],
          ["the digest", (tx: Pg) => tx`update transcriptions set audio_sha256 = ${"d".repeat(64)} where id = ${id}`],
          ["the key", (tx: Pg) => tx`update transcriptions set idempotency_key = gen_random_uuid() where id = ${id}`],
        ] as const
      ) {
        await refused(as("authenticated", ana, update), "42501", `a user's update of ${what}`);
      }
      const [row] = await as("authenticated", ana, (tx) => tx`select * from transcriptions where id = ${id}`);
      assert.equal(row.corrected_text, null, "unchanged");
      assert.equal(row.idempotency_key, null);
      const removed = await as(
        "authenticated",
        ana,
        (tx) => tx`delete from transcriptions where id = ${id} returning id`,
      );
      assert.equal(removed.length, 1, "a user still removes their own");

      // The functions' claims are nobody else's business.
      await refused(as("authenticated", ana, (tx) => tx`select * from transcription_claims`), "42501", "claims");
      await refused(
        as(
          "authenticated",
          ana,
          (tx) =>
            tx`insert into transcription_claims (user_id, audio_sha256, holder, expires_at)
             values (${ana}, ${"e".repeat(64)}, gen_random_uuid(), now() + interval '1 hour')`,
        ),
        "42501",
        "a claim",
      );
      await refused(as("anon", null, (tx) => tx`select * from transcription_claims`), "42501", "anonymous claims");
    });

    await t.step("the anonymous key reads the minimum version and nothing else", async () => {
      await refused(as("anon", null, (tx) => tx`select * from client_events`), "42501", "events");
      await refused(as("anon", null, (tx) => tx`select * from support_tickets`), "42501", "tickets");
      await refused(as("anon", null, (tx) => tx`select * from transcriptions`), "42501", "transcriptions");
      await refused(
        as("anon", null, (tx) => tx`insert into client_events (event_type, message) values ('x', 'y')`),
        "42501",
        "anonymous events",
      );
      await owner`insert into client_min_version (min_supported_version) values ('1.2.0')`;
      try {
        const rows = await as("anon", null, (tx) => tx`select min_supported_version from client_min_version`);
        assert.deepEqual(rows.map((r) => r.min_supported_version), ["1.2.0"]);
        await refused(
          as("authenticated", ana, (tx) => tx`update client_min_version set min_supported_version = '0.0.1'`),
          "42501",
          "users cannot lower the minimum",
        );
      } finally {
        await owner`delete from client_min_version`;
      }
    });

    await t.step("rows the client cannot send are refused by the table", async () => {
      await refused(
        as(
          "authenticated",
          ana,
          (tx) =>
            tx`insert into client_events (event_type, severity, message, details) values ('x', 'loud', 'm', '{}')`,
        ),
        "23514",
        "severity",
      );
      await refused(
        as(
          "authenticated",
          ana,
          (tx) => tx`insert into client_events (event_type, message, details) values ('x', 'm', '[1]')`,
        ),
        "23514",
        "details must be an object",
      );
    });
  } finally {
    await owner`delete from auth.users where id in (${ana}, ${bia})`;
    await api.end();
    await owner.end();
  }
});
