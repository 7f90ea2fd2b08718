// Runs a polkit rules file the way polkitd does (its rules are plain
// JavaScript calling polkit.addRule) against hand-written requests, and
// prints each request's verdict: the first rule's non-empty answer, or null.
//   node evaluate-rule.js <rules file> '<JSON list of {action, user, local, active}>'
'use strict';
const fs = require('fs');
const vm = require('vm');

const rules = [];
const polkit = {
  Result: {
    NO: 'no',
    YES: 'yes',
    AUTH_SELF: 'auth_self',
    AUTH_SELF_KEEP: 'auth_self_keep',
    AUTH_ADMIN: 'auth_admin',
    AUTH_ADMIN_KEEP: 'auth_admin_keep',
    NOT_HANDLED: null,
  },
  addRule: (rule) => rules.push(rule),
  addAdminRule: () => {},
  log: () => {},
};
vm.runInNewContext(fs.readFileSync(process.argv[2], 'utf8'), { polkit });
const requests = JSON.parse(process.argv[3]);
const verdicts = requests.map((request) => {
  const action = { id: request.action, lookup: () => undefined };
  const subject = {
    user: request.user,
    local: request.local,
    active: request.active,
    isInGroup: () => false,
    isInNetGroup: () => false,
  };
  for (const rule of rules) {
    const verdict = rule(action, subject);
    if (verdict !== undefined && verdict !== null) return verdict;
  }
  return null;
});
console.log(JSON.stringify(verdicts));
