import { Switch } from "../../ui";

/** A labelled switch row of the lock settings. */
export function SettingSwitch({ label, checked, onChange }: { label: string; checked: boolean; onChange: (checked: boolean) => void }) {
  return (
    <div className="password-lock-toggle">
      <span>{label}</span>
      <Switch label={label} checked={checked} onCheckedChange={onChange} className="ui-button ui-button-ghost" />
    </div>
  );
}
